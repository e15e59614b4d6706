#pragma once
// The order editors (TOrderEditForm) a terminal has open: their window, the
// routed orders attached to them and their spins and edit button. Only reads.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::vcl {

struct OrderEditTarget {
  platform::Pid pid = 0;
  std::uint64_t form_hwnd = 0;
  std::vector<std::int64_t> profit_ids;
  std::optional<SpinTarget> price_spin;
  std::optional<SpinTarget> quantity_spin;
  std::optional<ButtonTarget> edit_button;
  std::optional<SpinTarget> stop_spin;
  friend bool operator==(const OrderEditTarget&, const OrderEditTarget&) = default;
};

// Every open editor, in the order of the screen's forms list. Throws only
// when the process cannot be opened.
std::vector<OrderEditTarget> find_order_edit_targets(platform::Pid pid);

}  // namespace zorvane::vcl
