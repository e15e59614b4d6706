#pragma once
// The inside of a Terminal, shared by its implementation files only.

#include <map>
#include <memory>
#include <string>

#include "platform/sim/terminal/charts.hpp"
#include "platform/sim/terminal/core.hpp"
#include "platform/sim/terminal/dialog.hpp"
#include "platform/sim/terminal/editors.hpp"
#include "platform/sim/terminal/lists.hpp"
#include "platform/sim/terminal/order_book.hpp"
#include "platform/sim/terminal/ticket.hpp"

namespace platform::sim {

// The parts of one run, each on the terminal's UI thread.
struct RunParts {
  explicit RunParts(TerminalCore& core)
      : spins(core),
        panels(core),
        dialogs(core),
        editors(core, spins, panels, dialogs),
        ticket(core, spins, panels, dialogs),
        charts(core, dialogs, editors),
        lists(core, panels, dialogs, editors) {}
  Spins spins;
  ButtonPanels panels;
  DialogController dialogs;
  EditorController editors;
  TicketController ticket;
  ChartController charts;
  OrderListController lists;
};

struct Terminal::Impl {
  explicit Impl(Desktop& desktop, TerminalDef& def) : core(desktop, def), book(core) { core.book = &book; }
  TerminalCore core;
  OrderBook book;
  std::unique_ptr<RunParts> parts;
  Hwnd bare_window = 0;  // window_only
  std::uint64_t runs = 0;
  bool ended = false;
  std::map<std::pair<std::size_t, std::string>, SpinBehaviour> spin_behaviours;
};

}  // namespace platform::sim
