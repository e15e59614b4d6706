#include "platform/sim/terminal/orders.hpp"

namespace platform::sim {

std::uint8_t status_of(OrderState state) {
  switch (state) {
    case OrderState::pending: return order_status::PENDING;
    case OrderState::open: return order_status::OPEN;
    case OrderState::partly_filled: return order_status::PARTLY_FILLED;
    case OrderState::filled: return order_status::FILLED;
    case OrderState::cancelled: return order_status::CANCELLED;
    case OrderState::rejected: return order_status::REJECTED;
    case OrderState::expired: return order_status::EXPIRED;
  }
  return order_status::OPEN;
}

const char* name_of(OrderState state) {
  switch (state) {
    case OrderState::pending: return "pending";
    case OrderState::open: return "open";
    case OrderState::partly_filled: return "partly_filled";
    case OrderState::filled: return "filled";
    case OrderState::cancelled: return "cancelled";
    case OrderState::rejected: return "rejected";
    case OrderState::expired: return "expired";
  }
  return "open";
}

OrderDef OrderDef::limit(Side side, std::string asset, std::int64_t quantity, double price) {
  OrderDef s;
  s.asset = std::move(asset);
  s.side = side;
  s.type = OrderType::limit;
  s.quantity = quantity;
  s.price = price;
  return s;
}

OrderDef OrderDef::stop(Side side, std::string asset, std::int64_t quantity, double stop_price, double price) {
  OrderDef s = limit(side, std::move(asset), quantity, price);
  s.type = OrderType::stop;
  s.stop_price = stop_price;
  return s;
}

bool OrderRecord::is_open() const {
  return leaves_quantity > 0 && close_date == 0.0 && status != order_status::FILLED &&
         status != order_status::CANCELLED && status != order_status::REJECTED;
}

TicketOrder ticket_order(Side side, double ticket_price, double stop_offset, std::optional<double> last_price) {
  const bool buy = side == Side::buy;
  const bool stop = last_price && (buy ? ticket_price > *last_price : ticket_price < *last_price);
  if (!stop) return TicketOrder{OrderType::limit, ticket_price, 0.0};
  return TicketOrder{OrderType::stop, buy ? ticket_price + stop_offset : ticket_price - stop_offset, ticket_price};
}

PriceReach price_reach(const SimOrder& order, bool triggered, double price) {
  const bool buy = order.side == static_cast<std::uint8_t>(Side::buy);
  if (order.order_type == static_cast<std::uint8_t>(OrderType::stop) && !triggered) {
    triggered = buy ? price >= order.stop_price : price <= order.stop_price;
    if (!triggered) return PriceReach{};
  }
  return PriceReach{triggered, buy ? price <= order.price : price >= order.price};
}

}  // namespace platform::sim
