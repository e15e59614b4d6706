#pragma once
// The order markers on a terminal's charts as the edit and cancel routes use
// them: which marker is exactly one order's, where a right click on it
// lands, and the background route that opens its menu while the terminal
// stays minimised and invokes one item through accessibility.

#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/graphic_orders.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::adapter {

enum class MenuSlot { first, second };

// Opens the menu of the order's one exact marker with a posted right click,
// parks it off the displays, checks it still is that marker's with the
// wanted item enabled and the order still open, then invokes the item
// through accessibility; the menu gets Escape on every way out once it is
// known. Returns whether the menu was parked. Throws
// AccessibleActionUnavailable (nothing acted on the order),
// OrderTemporarilyUnavailable (another menu is open), AccessibleActionUncertain
// (the right click may have been taken), or what the readers and
// execute_exact_menu_action throw. The caller holds the terminal's action
// lock.
bool _open_graphic_menu_background(const Instance& instance, const vcl::OrderSnapshot& order,
                                   std::string_view action_caption, MenuSlot menu_slot);

// "Cancelar Ordem(s)", the marker menu's second item.
bool _click_cancel_from_graphic_background(const Instance& instance, const vcl::OrderSnapshot& order);

namespace detail {

inline constexpr std::string_view EDIT_ITEM = "Editar Ordem";
inline constexpr std::string_view MARKER_CANCEL_ITEM = "Cancelar Ordem(s)";

// Prices of the edit and cancel side match within 1e-6, with no relative
// tolerance.
inline constexpr double PRICE_TOLERANCE = 1e-6;
bool prices_match(double a, double b);
// Where the order's marker stands: its trigger for a stop order.
double marker_price(const vcl::OrderSnapshot& order);
// The marker carries exactly this order (one Profit id, one order id, equal)
// at its price.
bool is_exact_marker(const vcl::GraphicOrderTarget& marker, const vcl::OrderSnapshot& order);
bool text_area_empty(const platform::Rect& text);
// The right click's client point: `cap` pixels into the text area, or its
// middle when narrower, at half its height (divisions round down).
platform::Point marker_click_point(const platform::Rect& text, std::int32_t cap);
// The point belongs to this marker alone: its text area fits the canvas
// (`canvas`, the canvas window's rectangle, gives the size) and holds the
// point, and no other marker of the same canvas in `all` has the point in
// its text area (the terminal would open that marker's menu).
bool point_is_markers_own(const vcl::GraphicOrderTarget& marker, platform::Point point,
                          const std::vector<vcl::GraphicOrderTarget>& all, const platform::Rect& canvas);
}  // namespace detail
}  // namespace zorvane::adapter
