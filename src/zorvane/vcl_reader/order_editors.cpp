#include "zorvane/vcl_reader/order_editors.hpp"

#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/rtti.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl {

std::vector<OrderEditTarget> find_order_edit_targets(platform::Pid pid) {
  using detail::ObjectView;
  std::vector<OrderEditTarget> result;
  detail::ProcessReader reader(pid);
  const Address screen = find_screen(reader);
  if (screen == 0) return result;
  const ObjectView s(reader, screen);
  if (!s.has("FForms")) return result;

  for (const Address f : _read_tlist_ptrs(reader, s.ptr("FForms"))) {
    if (!detail::has_class(reader, f, "TOrderEditForm")) continue;
    const ObjectView form(reader, f);
    if (!form.has("m_lstOrders") || !form.has("FHandle")) continue;
    const FieldMap& ff = reader.fields(reader.read_ptr(f));
    OrderEditTarget t;
    t.pid = pid;
    t.form_hwnd = form.ptr("FHandle");
    for (const Address order : detail::list_field(reader, form, "m_lstOrders")) {
      if (!detail::has_class(reader, order, "TRoteamentoOrder")) continue;
      const ObjectView o(reader, order);
      if (o.has("m_nProfitID")) t.profit_ids.push_back(o.i64("m_nProfitID"));
    }
    t.price_spin = _read_spin_target(reader, f, ff, "PrecoEdit");
    t.quantity_spin = _read_spin_target(reader, f, ff, "QtdEdit");
    t.edit_button = _read_button_target(reader, f, ff, "EditarButton");
    t.stop_spin = _read_spin_target(reader, f, ff, "PrecoStopEdit");
    result.push_back(std::move(t));
  }
  return result;
}

}  // namespace zorvane::vcl
