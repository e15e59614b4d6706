#include "zorvane/vcl_reader/ticket_targets.hpp"

#include <limits>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/rtti.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl {
namespace {

using detail::ObjectView;
using detail::ProcessReader;

std::optional<Address> field_at(const FieldMap& map, Address object, std::string_view name) {
  const auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return detail::offset_address(object, it->second.offset);
}

// A control pointer from a form field, or 0 when the form has no such field
// or the pointer is null.
Address control_of(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields, std::string_view name) {
  const auto at = field_at(form_fields, form_ptr, name);
  if (!at) return 0;
  const Address control = reader.read_ptr(*at);
  return control < detail::MIN_READ_ADDRESS ? 0 : control;
}

}  // namespace

std::uint64_t _read_control_parent_hwnd(ProcessReader& reader, Address obj_ptr, const FieldMap& obj_fields) {
  const auto at = field_at(obj_fields, obj_ptr, "FParent");
  if (!at) return 0;
  const Address parent = reader.read_ptr(*at);
  if (parent < detail::MIN_READ_ADDRESS) return 0;
  return ObjectView(reader, parent).ptr("FHandle");
}

std::optional<SpinTarget> _read_spin_target(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields,
                                            std::string_view name) {
  const Address spin = control_of(reader, form_ptr, form_fields, name);
  if (spin == 0) return std::nullopt;
  const ObjectView s(reader, spin);
  if (!s.has("m_dValue")) return std::nullopt;
  SpinTarget t;
  t.name = std::string(name);
  t.address = spin;
  t.value_offset = s.offset("m_dValue");
  t.increment_offset = s.offset("m_dIncrement");
  t.text_offset = s.offset("m_strText");
  t.hwnd = s.ptr("FHandle");
  t.parent_hwnd = _read_control_parent_hwnd(reader, spin, reader.fields(reader.read_ptr(spin)));
  t.current_value = reader.read_f64(detail::offset_address(spin, t.value_offset));
  t.increment = t.increment_offset != 0 ? reader.read_f64(detail::offset_address(spin, t.increment_offset)) : 1.0;
  return t;
}

std::optional<ButtonTarget> _read_button_target(ProcessReader& reader, Address form_ptr, const FieldMap& form_fields,
                                                std::string_view name) {
  const Address button = control_of(reader, form_ptr, form_fields, name);
  if (button == 0) return std::nullopt;
  const ObjectView b(reader, button);
  for (const char* f : {"FLeft", "FTop", "FWidth", "FHeight"}) {
    if (!b.has(f)) return std::nullopt;
  }
  const std::int64_t left = b.i32("FLeft");
  const std::int64_t top = b.i32("FTop");
  const std::int64_t width = b.i32("FWidth");
  const std::int64_t height = b.i32("FHeight");
  ButtonTarget t;
  t.name = std::string(name);
  t.visible = b.flag("FVisible", true);
  t.enabled = b.flag("FEnabled", true);
  t.parent_hwnd = _read_control_parent_hwnd(reader, button, reader.fields(reader.read_ptr(button)));
  t.center_x = left + detail::floor_half(width);
  t.center_y = top + detail::floor_half(height);
  return t;
}

std::vector<ChartTradingTarget> find_chart_trading_targets(platform::Pid pid) {
  ProcessReader reader(pid);
  const Address screen = find_screen(reader);
  if (screen == 0) throw RuntimeError("TScreen não encontrado no PID " + std::to_string(pid));
  const ObjectView s(reader, screen);
  if (!s.has("FForms")) throw RuntimeError("Campo FForms ausente em TScreen");

  std::vector<ChartTradingTarget> targets;
  for (const Address f : _read_tlist_ptrs(reader, s.ptr("FForms"))) {
    if (f < detail::MIN_READ_ADDRESS) continue;
    if (!detail::has_class(reader, f, "TKoTMDIForm")) continue;
    const ObjectView form(reader, f);
    const FieldMap& ff = reader.fields(reader.read_ptr(f));

    ChartTradingTarget t;
    t.pid = pid;
    t.form_address = f;
    t.form_hwnd = form.ptr("FHandle");
    if (form.has("m_Asset")) {
      const Address a = form.ptr("m_Asset");
      if (a > detail::MIN_READ_ADDRESS) t.asset = ObjectView(reader, a).text("m_AssetID");
    }
    t.chart_trading_visible = form.flag("m_bChartTradingVisible", false);
    t.form_visible = form.flag("FVisible", true);
    t.quantity_spin = _read_spin_target(reader, f, ff, "edtQtdBoleta");
    t.price_spin = _read_spin_target(reader, f, ff, "edtPrice");
    t.stop_offset_spin = _read_spin_target(reader, f, ff, "edtStop");
    if (form.has("cbbStrategyBoleta")) {
      const Address c = form.ptr("cbbStrategyBoleta");
      if (c > detail::MIN_READ_ADDRESS && detail::has_class(reader, c, "TProfitComboBox")) {
        const ObjectView combo(reader, c);
        if (combo.has("m_strText") && combo.has("m_nItemIndex")) {
          t.strategy_text = combo.text("m_strText");
          t.strategy_index = combo.i32("m_nItemIndex");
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
