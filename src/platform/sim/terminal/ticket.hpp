#pragma once
// The chart forms' order tickets, on the terminal's UI thread: their spins,
// and their buttons' effects, ack_delay after the click is handled, on the
// ticket's account (the limit-versus-stop rule is in order_book.hpp):
//   btnBuy, btnSell        a new limit or stop order at the ticket's price
//   btnBuyMkt, btnSellMkt  a market order, filled (the net moves after fill_delay)
//   btnZero                flattens the asset's net
//   btnCancel              cancels every open order of the asset
//   btnZeroCancel          both
// The ticket's fields are read when the click is handled.

#include <string>

#include "platform/sim/terminal/buttons.hpp"
#include "platform/sim/terminal/spins.hpp"

namespace platform::sim {

class DialogController;

class TicketController {
 public:
  TicketController(TerminalCore& core, Spins& spins, ButtonPanels& panels, DialogController& dialogs);
  // Installs the handlers of every chart of this run.
  void install();
  void set_strategy(std::size_t chart, std::u16string text, std::int32_t index);
  void set_chart_asset(std::size_t chart, std::u16string asset);

 private:
  void fire(std::size_t chart, const std::string& button);
  double spin(std::size_t chart, const char* name) const;

  TerminalCore& core_;
  Spins& spins_;
  ButtonPanels& panels_;
  DialogController& dialogs_;
};

}  // namespace platform::sim
