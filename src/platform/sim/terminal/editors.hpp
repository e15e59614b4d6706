#pragma once
// The order editor ("TOrderEditForm"). "Editar Ordem" opens a new one:
// timing.editor_open_delay later a new form joins FForms with its own
// window, bound to no order yet; editor_bind_delay after that its orders
// list holds the orders, and editor_load_delay later still its spins show
// the first order's values (PrecoEdit the price, PrecoStopEdit a stop
// order's trigger, QtdEdit the quantity left). A left click on EditarButton
// submits what PrecoEdit and PrecoStopEdit hold to the broker (each bound
// order: new price, and trigger for a stop order), directly or, by switch,
// once OK is pressed on the confirmation dialog; then the editor closes
// itself (by switch it stays open). WM_CLOSE to the form closes it without
// submitting. Editors standing in the screen model work the same way.

#include <memory>
#include <vector>

#include "platform/sim/terminal/buttons.hpp"
#include "platform/sim/terminal/spins.hpp"

namespace platform::sim {

class DialogController;

class EditorController {
 public:
  EditorController(TerminalCore& core, Spins& spins, ButtonPanels& panels, DialogController& dialogs)
      : core_(core), spins_(spins), panels_(panels), dialogs_(dialogs) {}
  ~EditorController();
  // Takes over the editors rendered with the screen.
  void install();
  void open(std::vector<std::int64_t> profit_ids);
  std::vector<EditorView> views() const;

 private:
  struct Editor {
    std::size_t index = 0;  // the spins' form index
    RenderedEditor rendered;
    std::vector<std::int64_t> bound;
    bool standing = false;
    Hwnd panel = 0;
  };
  void add(Editor editor, const SimOrderEditor& model);
  void bind(std::size_t index, const std::vector<std::int64_t>& ids);
  void load(std::size_t index);
  void submit(std::size_t index);
  void close(std::size_t index);
  Editor* find(std::size_t index);

  TerminalCore& core_;
  Spins& spins_;
  ButtonPanels& panels_;
  DialogController& dialogs_;
  std::vector<Editor> editors_;
  std::size_t next_index_ = 0;
};

}  // namespace platform::sim
