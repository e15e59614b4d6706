#pragma once
// The order markers drawn on the chart windows of one asset, with the orders
// each stands for, where it was last drawn and the first two items of its
// pop-up menu as they stand in memory. Only reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"

namespace zorvane::vcl {

// Left, top, right, bottom in the canvas window's own pixel coordinates.
using Rect = platform::Rect;

struct GraphicOrderTarget {
  platform::Pid pid = 0;
  std::string asset;  // as the chart stores it
  std::uint64_t canvas_hwnd = 0;
  std::uint64_t graphic_address = 0;
  std::vector<std::int64_t> profit_ids;
  std::vector<std::string> order_ids;
  double price = 0.0;
  Rect cancel_rect;
  Rect label_rect;
  Rect text_rect;
  std::string first_menu_caption;
  bool first_menu_enabled = false;
  std::string second_menu_caption;
  bool second_menu_enabled = false;
  friend bool operator==(const GraphicOrderTarget&, const GraphicOrderTarget&) = default;
};

// Every marker of every chart form whose ticker equals `asset` after full
// case folding (nothing trimmed), in the order forms, graphics, markers.
// Throws only when the process cannot be opened.
std::vector<GraphicOrderTarget> find_graphic_order_targets(platform::Pid pid, std::string_view asset);

}  // namespace zorvane::vcl
