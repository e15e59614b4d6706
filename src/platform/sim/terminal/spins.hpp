#pragma once
// The terminal's numeric spin editors, on its UI thread.
// - A validated spin (edtQtdBoleta, edtPrice, edtStop, PrecoEdit,
//   PrecoStopEdit) takes the value written into its memory as it stands and,
//   on WM_KEYDOWN VK_UP with lParam 0, adds its increment and rewrites value
//   and text in Brazilian form ("5.150,50"; a quantity of 3 is "3").
// - A plain spin (QtdEdit) takes WM_SETTEXT as its text.
// Each may be given a SpinBehaviour (faults) by its form's index and name.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/terminal/core.hpp"

namespace platform::sim {

struct SpinBinding {
  std::size_t index = 0;  // the chart's, or the editor's
  std::string name;
  bool editor = false;
  RenderedControl control;
};

class Spins {
 public:
  explicit Spins(TerminalCore& core) : core_(core) {}
  // Installs the spin's window handler.
  void add(const SpinBinding& spin);
  void remove(std::size_t index, bool editor);
  void set_behaviour(std::size_t index, const std::string& name, SpinBehaviour behaviour) {
    behaviours_[{index, name}] = behaviour;
  }
  const SpinBinding* find(std::size_t index, const std::string& name, bool editor) const;
  double value(const SpinBinding& spin) const;
  std::u16string text(const SpinBinding& spin) const;
  // Writes a value and its text, as the terminal itself fills a spin.
  void show(const SpinBinding& spin, double value);

  static bool is_editor_spin(const std::string& name) {
    return name == "PrecoEdit" || name == "QtdEdit" || name == "PrecoStopEdit";
  }
  static std::u16string brazilian_text(double value, double increment);

 private:
  void on_key(const SpinBinding& spin, const Message& m);
  std::uint64_t on_set_text(const SpinBinding& spin, std::int64_t lparam);
  double read_f64(Address object, std::string_view field) const;

  TerminalCore& core_;
  std::vector<SpinBinding> spins_;
  std::map<std::pair<std::size_t, std::string>, SpinBehaviour> behaviours_;
};

}  // namespace platform::sim
