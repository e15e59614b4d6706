#pragma once
// Read-only probes of one discovered terminal window: the inventory of its
// native child controls and the time its user-interface thread takes to
// answer a harmless message. Both re-verify the Instance first.

#include <cstdint>
#include <string>
#include <vector>

#include "zorvane/discovery.hpp"
#include "zorvane/support/json_text.hpp"

namespace zorvane {

struct Control {
  std::uint64_t hwnd = 0;
  std::uint64_t parent = 0;  // 0 when there is none
  std::string class_name;    // at most 255 characters
  std::string text;          // WM_GETTEXT, at most 255 characters
  std::int32_t control_id = 0;
  bool visible = false;      // the window and all its ancestors have the visible style

  // "hwnd", "parent", "class_name", "text", "control_id", "visible", in order.
  json::Value to_dict() const;

  bool operator==(const Control&) const = default;
};

// Every descendant window of the instance's window owned by its process, in
// enumeration order. Throws RuntimeError when the instance is no longer the
// same window of the same process run, OsError when the enumeration fails.
std::vector<Control> enumerate_controls(const Instance& instance);

// Milliseconds (two decimals) the terminal took to answer WM_NULL. Throws
// what enumerate_controls throws, and TimeoutError when there is no answer
// within 500 ms.
double probe_communication(const Instance& instance);

}  // namespace zorvane
