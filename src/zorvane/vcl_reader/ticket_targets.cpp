#include "zorvane/vcl_reader/ticket_targets.hpp"

#include <limits>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl {
namespace {

using detail::ObjectView;
using detail::ProcessReader;

// A control pointer from a form field, or 0 when the form has no such field
// or the pointer is null.
Address control_of(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields, std::string_view name) {
  const auto it = form_fields.find(name);
  if (it == form_fields.end()) return 0;
  const Address control = reader.read_ptr(detail::offset_address(form_ptr, it->second.offset));
  return control < detail::MIN_READ_ADDRESS ? 0 : control;
}

}  // namespace

std::uint64_t _read_control_parent_hwnd(ProcessReader& reader, Address obj_ptr, const FieldMap& obj_fields) {
  const auto it = obj_fields.find(delphi::FParent);
  if (it == obj_fields.end()) return 0;
  const Address parent = reader.read_ptr(detail::offset_address(obj_ptr, it->second.offset));
  if (parent < detail::MIN_READ_ADDRESS) return 0;
  return ObjectView(reader, parent).ptr(delphi::FHandle);
}

std::optional<SpinTarget> _read_spin_target(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields,
                                            std::string_view name) {
  const Address spin = control_of(reader, form_ptr, form_fields, name);
  if (spin == 0) return std::nullopt;
  const ObjectView s(reader, spin);
  if (!s.has(delphi::m_dValue)) return std::nullopt;
  SpinTarget t;
  t.name = std::string(name);
  t.address = spin;
  t.value_offset = s.offset(delphi::m_dValue);
  t.increment_offset = s.offset(delphi::m_dIncrement);
  t.text_offset = s.offset(delphi::m_strText);
  t.hwnd = s.ptr(delphi::FHandle);
  t.parent_hwnd = _read_control_parent_hwnd(reader, spin, s.fields());
  t.current_value = reader.read_f64(detail::offset_address(spin, t.value_offset));
  t.increment = t.increment_offset != 0 ? reader.read_f64(detail::offset_address(spin, t.increment_offset)) : 1.0;
  return t;
}

std::optional<ButtonTarget> _read_button_target(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields,
                                                std::string_view name) {
  const Address button = control_of(reader, form_ptr, form_fields, name);
  if (button == 0) return std::nullopt;
  const ObjectView b(reader, button);
  for (const std::string_view f : {delphi::FLeft, delphi::FTop, delphi::FWidth, delphi::FHeight}) {
    if (!b.has(f)) return std::nullopt;
  }
  const std::int64_t left = b.i32(delphi::FLeft);
  const std::int64_t top = b.i32(delphi::FTop);
  const std::int64_t width = b.i32(delphi::FWidth);
  const std::int64_t height = b.i32(delphi::FHeight);
  ButtonTarget t;
  t.name = std::string(name);
  t.visible = b.flag(delphi::FVisible, true);
  t.enabled = b.flag(delphi::FEnabled, true);
  t.parent_hwnd = _read_control_parent_hwnd(reader, button, b.fields());
  t.center_x = left + detail::floor_half(width);
  t.center_y = top + detail::floor_half(height);
  return t;
}

std::vector<ChartTradingTarget> find_chart_trading_targets(platform::Pid pid) {
  ProcessReader reader(pid);
  const auto forms = detail::screen_forms(reader, delphi::TKoTMDIForm, detail::WithoutFormsList::raise);
  if (!forms) throw RuntimeError("TScreen não encontrado no PID " + std::to_string(pid));

  std::vector<ChartTradingTarget> targets;
  for (const ObjectView& form : *forms) {
    const Address f = form.address();
    const FieldMap& ff = form.fields();
    ChartTradingTarget t;
    t.pid = pid;
    t.form_address = f;
    t.form_hwnd = form.ptr(delphi::FHandle);
    if (form.has(delphi::m_Asset)) {
      const Address a = form.ptr(delphi::m_Asset);
      if (a > detail::MIN_READ_ADDRESS) t.asset = ObjectView(reader, a).text(delphi::m_AssetID);
    }
    t.chart_trading_visible = form.flag(delphi::m_bChartTradingVisible, false);
    t.form_visible = form.flag(delphi::FVisible, true);
    t.quantity_spin = _read_spin_target(reader, f, ff, delphi::edtQtdBoleta);
    t.price_spin = _read_spin_target(reader, f, ff, delphi::edtPrice);
    t.stop_offset_spin = _read_spin_target(reader, f, ff, delphi::edtStop);
    if (form.has(delphi::cbbStrategyBoleta)) {
      const Address c = form.ptr(delphi::cbbStrategyBoleta);
      if (c > detail::MIN_READ_ADDRESS) {
        const auto combo = ObjectView::of_class(reader, c, delphi::TProfitComboBox);
        if (combo && combo->has(delphi::m_strText) && combo->has(delphi::m_nItemIndex)) {
          t.strategy_text = combo->text(delphi::m_strText);
          t.strategy_index = combo->i32(delphi::m_nItemIndex);
        }
      }
    }
    for (const std::string_view name : BUTTON_NAMES) {
      if (auto b = _read_button_target(reader, f, ff, name)) t.buttons.insert(std::string(name), std::move(*b));
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

SpinState read_spin_state(platform::Pid pid, const SpinTarget& spin) {
  ProcessReader reader(pid);
  SpinState state;
  state.value = reader.read_f64(detail::offset_address(spin.address, spin.value_offset),
                                std::numeric_limits<double>::quiet_NaN());
  if (spin.text_offset != 0) state.text = reader.read_unicode_string(detail::offset_address(spin.address, spin.text_offset));
  return state;
}

}  // namespace zorvane::vcl
