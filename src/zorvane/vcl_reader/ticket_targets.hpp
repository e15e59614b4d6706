#pragma once
// The order ticket of every chart form (TKoTMDIForm) of a terminal: its spin
// editors, strategy combo box and buttons, located in the terminal's memory
// and described by where they live (object addresses, value offsets, window
// handles, client-coordinate centres). Only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl {

// "Target addresses and offsets for a TNelogicaSpin numeric control."
// An offset of 0 stands for a field the spin's class lacks.
struct SpinTarget {
  std::string name;
  std::uint64_t address = 0;
  std::uint64_t hwnd = 0;
  std::uint64_t parent_hwnd = 0;
  std::uint32_t value_offset = 0;
  std::uint32_t increment_offset = 0;
  double current_value = 0.0;
  double increment = 0.0;
  std::uint32_t text_offset = 0;
  friend bool operator==(const SpinTarget&, const SpinTarget&) = default;
};

// "Target geometry and parent HWND for a Chart Trading VCL button."
// The centre is in the client coordinates of parent_hwnd, unscaled.
struct ButtonTarget {
  std::string name;
  std::uint64_t parent_hwnd = 0;
  std::int64_t center_x = 0;
  std::int64_t center_y = 0;
  bool visible = true;
  bool enabled = true;
  friend bool operator==(const ButtonTarget&, const ButtonTarget&) = default;
};

// Buttons keyed by field name, in insertion order.
class ButtonTargets {
 public:
  void insert(std::string name, ButtonTarget button) { items_.emplace_back(std::move(name), std::move(button)); }
  const ButtonTarget* find(std::string_view name) const {
    for (const auto& [key, button] : items_) {
      if (key == name) return &button;
    }
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  friend bool operator==(const ButtonTargets&, const ButtonTargets&) = default;

 private:
  std::vector<std::pair<std::string, ButtonTarget>> items_;
};

// "Discovered TKoTMDIForm chart-trading target for one asset."
struct ChartTradingTarget {
  platform::Pid pid = 0;
  std::uint64_t form_address = 0;
  std::uint64_t form_hwnd = 0;
  std::string asset;
  bool chart_trading_visible = false;
  std::optional<SpinTarget> quantity_spin;
  std::optional<SpinTarget> price_spin;
  ButtonTargets buttons;
  std::optional<SpinTarget> stop_offset_spin;
  std::string strategy_text;
  std::int32_t strategy_index = -1;
  bool form_visible = true;
  friend bool operator==(const ChartTradingTarget&, const ChartTradingTarget&) = default;
};

// A spin's value (NaN when unreadable) and display text.
struct SpinState {
  double value = 0.0;
  std::string text;
};

// The ticket buttons read, in this order.
inline constexpr std::string_view BUTTON_NAMES[] = {delphi::btnBuyMkt, delphi::btnSellMkt, delphi::btnZero,
                                                    delphi::btnBuy,    delphi::btnSell,    delphi::btnCancel,
                                                    delphi::btnZeroCancel};

// "Read open TKoTMDIForm chart-trading targets via TScreen.FForms." One per
// chart form, in the order of the screen's forms list. Throws RuntimeError
// when the process cannot be opened, no TScreen is found or its class lacks
// FForms.
std::vector<ChartTradingTarget> find_chart_trading_targets(platform::Pid pid);

// "Read both the numeric value and display text of one numeric control."
// The stored address and offsets are read as they stand.
SpinState read_spin_state(platform::Pid pid, const SpinTarget& spin);

// Building blocks shared with the order editors; they read through the
// caller's open reader and never throw.
std::optional<SpinTarget> _read_spin_target(detail::ProcessReader& reader, Address form_ptr,
                                            const FieldMap& form_fields, std::string_view name);
std::optional<ButtonTarget> _read_button_target(detail::ProcessReader& reader, Address form_ptr,
                                                const FieldMap& form_fields, std::string_view name);
// The FHandle of the control's direct parent, 0 when it cannot be found.
std::uint64_t _read_control_parent_hwnd(detail::ProcessReader& reader, Address obj_ptr, const FieldMap& obj_fields);

}  // namespace zorvane::vcl
