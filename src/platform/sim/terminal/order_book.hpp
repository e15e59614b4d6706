#pragma once
// The terminal's order book and positions: every change of an order's life
// (orders.hpp) happens here, each one followed by the terminal's memory and
// screen. The broker's answers (the order id, an accepted or rejected edit
// or cancel) come later on the broker's side, as the fault plan allows:
//   Call::order_placed    raised when an order reaches the book:
//                         reject_order rejects it; withhold_order_id and
//                         delay_order_id hold its id back
//   Call::order_id        raised when its id would arrive: the same two
//   Call::order_modified  raised when an edit or cancel would be accepted:
//                         reject_order rejects the edit (old prices stay)
//                         or the cancel (the order stays open)
//
// A ticket button's limit-or-stop rule is ticket_order (orders.hpp).
//
// In a shared market (market.hpp) the book's working orders also trade as
// the prices the terminal sees allow (price_reach, orders.hpp), each trade
// a fill as above, on the broker's side.
//
// At the close (close_day) every working order expires and nothing trades
// any more; an order sent after it is rejected. Each change of an order
// takes the book's next event id (its last_event_id), so what changed since
// a given event can be found without copying the whole book.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/desktop/fault_plan.hpp"
#include "platform/sim/terminal/market.hpp"
#include "platform/sim/terminal/orders.hpp"

namespace platform::sim {

class TerminalCore;

// The first Profit id a terminal hands out, well above the quantities its
// grids show beside the ids.
inline constexpr std::int64_t FIRST_PROFIT_ID = 1001;

struct NewOrder {
  std::size_t broker = 0;
  std::size_t account = 0;
  std::string name;  // empty: the terminal's own
  std::u16string asset;
  Side side = Side::buy;
  OrderType type = OrderType::limit;
  std::int64_t quantity = 1;
  double price = 0.0;
  double stop_price = 0.0;
  std::int64_t strategy_id = 0;
  bool strategy_copy = false;
  std::uint8_t oco_type = 0;
  std::optional<std::int64_t> profit_id;
  std::optional<std::u16string> order_id;
};

class OrderBook {
 public:
  explicit OrderBook(TerminalCore& core);

  // A new order, pending until its id arrives. Returns its Profit id.
  std::int64_t place(const NewOrder& order);
  // A market order filled at once (its net moves after timing.fill_delay).
  std::int64_t market(const NewOrder& order);
  // Flattens the asset's net in the account (btnZero); 0 when flat.
  std::int64_t zero(std::size_t broker, std::size_t account, const std::u16string& asset);
  // changing_* at once; accepted or rejected timing.edit_delay later.
  void request_edit(std::int64_t profit_id, double price, std::optional<double> stop_price);
  // Cancelled (status 4) or refused timing.cancel_delay later.
  void request_cancel(std::int64_t profit_id);
  // Every open order of the asset in the account (btnCancel).
  void cancel_all(std::size_t broker, std::size_t account, const std::u16string& asset);
  void fill(std::int64_t profit_id, std::int64_t quantity);
  // The exit orders of the strategy on a filled order's position.
  void oco_exit(std::int64_t profit_id, double take_price, double stop_price, const std::string& name);
  void set_net(std::size_t broker, std::size_t account, const std::u16string& asset, std::int64_t net);

  SimOrder* find(std::int64_t profit_id, SimAccount** account = nullptr);
  std::vector<OrderRecord> records(std::optional<std::pair<std::size_t, std::size_t>> account = std::nullopt) const;
  std::optional<OrderRecord> record(std::int64_t profit_id) const;
  std::optional<std::int64_t> by_name(std::string_view name) const;
  void name(std::int64_t profit_id, std::string name);

  // Faults fired on a seam call rather than on the book's own events apply
  // to the next order placed or modified.
  void next_order_fault(FaultAction::Kind kind, std::chrono::nanoseconds duration);

  // ---- the trading day ----
  // The close: every working order (pending, open, partly filled) ends
  // unfilled (status 12, its leaves as they were, its close date set);
  // from now on nothing trades and every new order is rejected.
  void close_day();
  bool day_closed() const { return day_closed_; }
  // The orders changed after that event id (last_event_id above it), in
  // book order; the latest event id given so far.
  std::vector<OrderRecord> changed_since(std::int64_t event_id) const;
  std::int64_t last_event() const { return next_event_id_ - 1; }
  std::int64_t next_profit_id() const { return next_profit_id_; }

  // ---- the shared market ----
  // From now on working orders trade against the prices seen (see); the
  // seed draws which trades fill only part.
  void join_market(std::uint64_t seed, double partial_fill_chance);
  // The terminal sees the asset's price: its last price, then every
  // working order of the asset trades as the price allows.
  void see(const std::u16string& asset, double price);
  std::optional<double> seen(const std::u16string& asset) const;
  MarketCounts market_counts() const { return counts_; }

 private:
  struct Meta {
    std::string name;
    std::vector<OrderEvent> history;
    std::optional<std::int64_t> oco_sibling;
    bool triggered = false;  // a stop order whose trigger the market reached
  };
  void note(std::int64_t profit_id, const char* what, double price = 0.0, double stop = 0.0, std::int64_t quantity = 0);
  void touch(SimOrder& o);
  void close(SimOrder& o, std::uint8_t status);
  void arrive_id(std::int64_t profit_id, std::u16string id, std::chrono::nanoseconds after, bool faults_checked);
  bool give_id(std::int64_t profit_id, const std::u16string& id, bool faults_checked);
  void move_net(SimAccount& account, const std::u16string& asset, std::int64_t delta);
  std::string account_name(std::size_t broker, std::size_t account) const;
  OrderRecord record_of(const SimOrder& o, std::size_t broker, std::size_t account) const;
  // One working order against the price seen, when the book is in a market.
  void trade(std::int64_t profit_id);
  void trade(const SimOrder& o);

  std::u16string broker_order_id(std::int64_t profit_id) const;
  void reject(SimOrder& o, const char16_t* message);

  TerminalCore& core_;
  std::int64_t next_profit_id_ = FIRST_PROFIT_ID;
  bool day_closed_ = false;
  std::int64_t next_event_id_ = 1;
  std::int64_t strategies_ = 0;
  std::map<std::int64_t, Meta> meta_;
  std::map<std::string, std::int64_t, std::less<>> names_;
  std::vector<std::pair<FaultAction::Kind, std::chrono::nanoseconds>> next_faults_;
  // The market's, once joined.
  std::optional<std::mt19937_64> market_random_;
  double partial_fill_chance_ = 0.0;
  std::map<std::u16string, double> seen_;
  MarketCounts counts_;
};

}  // namespace platform::sim
