#include "zorvane/vcl_reader/order_editors.hpp"

#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/object_view.hpp"

namespace zorvane::vcl {

std::vector<OrderEditTarget> find_order_edit_targets(platform::Pid pid) {
  using detail::ObjectView;
  std::vector<OrderEditTarget> result;
  detail::ProcessReader reader(pid);
  const auto forms = detail::screen_forms(reader, delphi::TOrderEditForm, detail::WithoutFormsList::empty);
  if (!forms) return result;

  for (const ObjectView& form : *forms) {
    if (!form.has(delphi::m_lstOrders) || !form.has(delphi::FHandle)) continue;
    const Address f = form.address();
    const FieldMap& ff = form.fields();
    OrderEditTarget t;
    t.pid = pid;
    t.form_hwnd = form.ptr(delphi::FHandle);
    for (const Address order : form.list(delphi::m_lstOrders)) {
      const auto o = ObjectView::of_class(reader, order, delphi::TRoteamentoOrder);
      if (o && o->has(delphi::m_nProfitID)) t.profit_ids.push_back(o->i64(delphi::m_nProfitID));
    }
    t.price_spin = _read_spin_target(reader, f, ff, delphi::PrecoEdit);
    t.quantity_spin = _read_spin_target(reader, f, ff, delphi::QtdEdit);
    t.edit_button = _read_button_target(reader, f, ff, delphi::EditarButton);
    t.stop_spin = _read_spin_target(reader, f, ff, delphi::PrecoStopEdit);
    result.push_back(std::move(t));
  }
  return result;
}

}  // namespace zorvane::vcl
