#pragma once
// One of today's orders as read from a terminal's TRoteamentoOrder object.
// Built once by the memory reader and never changed afterwards.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace zorvane::vcl {

namespace detail {
// Status codes of an order that is over (filled, cancelled, rejected).
inline constexpr std::array<int, 3> CLOSED_ORDER_STATUSES{2, 4, 8};
}  // namespace detail

// "Normalized read-only order from TRoteamentoOrder."
// The first fifteen fields have no default; the last eight do.
struct OrderSnapshot {
  std::string order_id;
  std::string cl_ord_id;
  std::int64_t profit_id;
  std::string account_id;
  std::string titular;
  std::string asset;
  int side;        // 1 buy, 2 sell
  int order_type;  // 2 limit, 4 stop
  int status;
  std::int64_t quantity;
  std::int64_t leaves_quantity;
  std::int64_t traded_quantity;
  double price;
  double stop_price;
  std::string message;
  double close_date = 0.0;
  double changing_price = -1.0;
  double changing_stop_price = -1.0;
  double last_update = 0.0;
  std::int64_t last_event_id = 0;
  int oco_type = -1;
  std::int64_t strategy_id = -1;
  bool has_strategy_copy = false;

  // Pending quantity left and not in a terminal state.
  bool is_open() const noexcept {
    return leaves_quantity > 0 && close_date == 0.0 &&
           std::ranges::find(detail::CLOSED_ORDER_STATUSES, status) == detail::CLOSED_ORDER_STATUSES.end();
  }

  // An exit order the terminal generated for one of its strategies, also
  // after the terminal rewrote its OCO type.
  bool is_native_oco_exit() const noexcept {
    return strategy_id > 0 && !has_strategy_copy && (oco_type == 0 || oco_type == 2);
  }

  std::string side_label() const {
    if (side == 1) return "BUY";
    if (side == 2) return "SELL";
    return "UNKNOWN(" + std::to_string(side) + ")";
  }

  friend bool operator==(const OrderSnapshot&, const OrderSnapshot&) = default;
};

}  // namespace zorvane::vcl
