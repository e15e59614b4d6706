#pragma once
// The orders of a simulated terminal as a scenario names them and as the
// terminal's book keeps them, with each order's life.
//
// Life cycle (status codes as m_Status holds them):
//   pending (10)       in the book at once, order id still empty
//   open (0)           the broker's order id has arrived
//   partly filled (1)  some traded, the rest still working
//   filled (2)         leaves 0; the account's net moved by each fill
//   cancelled (4)      leaves 0, close date set
//   rejected (8)       leaves 0, close date set, the broker's message
//   expired (12)       the day closed with it working: leaves as they were,
//                      close date set (a day order ends unfilled at the close)
// While an edit waits for the broker, changing_price (and, for a stop
// order, changing_stop_price) hold the new values above 0; price and stop
// price change only when the edit is accepted, and changing_* go back to 0
// either way (a rejected edit leaves the old prices). The terminal's own OCO
// exits are orders of its strategy: strategy id above 0, no strategy copy,
// OCO type 2.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/terminal/routing.hpp"

namespace platform::sim {

enum class Side : std::uint8_t { buy = 1, sell = 2 };
// m_TipoOrdem.
enum class OrderType : std::uint8_t { market = 1, limit = 2, stop = 4 };
enum class OrderState : std::uint8_t { pending, open, partly_filled, filled, cancelled, rejected, expired };

namespace order_status {
inline constexpr std::uint8_t OPEN = 0;
inline constexpr std::uint8_t PARTLY_FILLED = 1;
inline constexpr std::uint8_t FILLED = 2;
inline constexpr std::uint8_t CANCELLED = 4;
inline constexpr std::uint8_t REJECTED = 8;
inline constexpr std::uint8_t PENDING = 10;
inline constexpr std::uint8_t EXPIRED = 12;
}  // namespace order_status

std::uint8_t status_of(OrderState state);
const char* name_of(OrderState state);

// An order as a scenario gives it: placed by a master action, or standing in
// the book when the terminal starts.
struct OrderDef {
  std::string asset = "WINZ25";
  Side side = Side::buy;
  OrderType type = OrderType::limit;
  std::int64_t quantity = 1;
  double price = 0.0;       // the limit price (a stop order's limit)
  double stop_price = 0.0;  // a stop order's trigger
  std::string account;      // the account's name in its terminal; empty: the first account
  // Orders standing at the start (master actions always start pending).
  OrderState state = OrderState::open;
  std::int64_t traded = 0;  // of a partly filled one
  std::optional<std::int64_t> profit_id;  // none: the terminal's next
  std::optional<std::string> order_id;    // none: made up from the Profit id once it has one
  std::int64_t strategy_id = 0;
  bool strategy_copy = false;
  std::uint8_t oco_type = 0;

  static OrderDef limit(Side side, std::string asset, std::int64_t quantity, double price);
  // A stop order triggered at `stop_price` with its limit at `price`.
  static OrderDef stop(Side side, std::string asset, std::int64_t quantity, double stop_price, double price);
};

// One step of an order's life, as the terminal's book saw it.
struct OrderEvent {
  std::chrono::nanoseconds at{0};
  std::string what;  // "placed", "id", "edit requested", "edit accepted", "edit rejected", "cancel requested",
                     // "cancelled", "cancel rejected", "partly filled", "filled", "rejected", "expired"
  double price = 0.0;
  double stop_price = 0.0;
  std::int64_t quantity = 0;
};

// An order as the terminal holds it now (its memory shows the SimOrder
// fields), with its scenario name, its account and its history.
struct OrderRecord : SimOrder {
  std::string name;        // empty: made by the terminal itself (a ticket click, an OCO exit)
  std::string account;     // the account's name in its terminal
  OrderState state = OrderState::open;
  std::vector<OrderEvent> history;
  // As the copy engine's reader judges it.
  bool is_open() const;
};

// Limit or stop, for the ticket's btnBuy and btnSell (the one place this
// rule lives): the terminal tells them apart by the ticket's price against
// the asset's last price. A buy above the last price is a stop order
// triggered at the ticket's price, with its limit the ticket's stop offset
// above it; otherwise a limit order at the ticket's price. A sell below the
// last price is a stop with its limit the offset below; otherwise a limit.
// Without a last price every order is a limit order. Master orders of a test
// must follow the same rule for a copy to match them.
struct TicketOrder {
  OrderType type = OrderType::limit;
  double price = 0.0;
  double stop_price = 0.0;
};
TicketOrder ticket_order(Side side, double ticket_price, double stop_offset, std::optional<double> last_price);

// What a price the terminal sees does to one of its working orders (the
// shared market's rule, market.hpp; the one place it lives). A limit buy
// trades at or below its price, a limit sell at or above. A stop order
// first triggers when the price reaches its trigger (buy: at or above;
// sell: at or below), then trades as its limit allows, at this price or a
// later one; it stays a stop order (type 4) in memory, as Profit shows it.
struct PriceReach {
  bool triggered = false;  // a stop order's trigger has been reached, now or before
  bool trades = false;
};
PriceReach price_reach(const SimOrder& order, bool triggered, double price);

}  // namespace platform::sim
