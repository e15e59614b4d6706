#include "zorvane/vcl_reader/graphic_orders.hpp"

#include <cstring>
#include <string>

#include "zorvane/support/text.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/object_view.hpp"

namespace zorvane::vcl {
namespace {

using detail::ObjectView;
using detail::ProcessReader;

constexpr std::int64_t RECT_BYTES = 16;

Rect read_rect(ProcessReader& reader, const ObjectView& marker, std::string_view field) {
  const auto at = marker.field_address(field);
  if (!at) return {};
  const auto raw = reader.read_bytes(*at, RECT_BYTES);
  if (!raw || raw->size() < RECT_BYTES) return {};
  std::int32_t v[4];
  std::memcpy(v, raw->data(), sizeof v);
  return Rect{v[0], v[1], v[2], v[3]};
}

struct MenuItems {
  std::string first_caption;
  bool first_enabled = false;
  std::string second_caption;
  bool second_enabled = false;
};

// Items 0 and 1 of the marker's pop-up menu, whatever their visibility.
MenuItems read_menu_items(ProcessReader& reader, const ObjectView& marker) {
  MenuItems out;
  if (!marker.has(delphi::m_OrderPopupMenu)) return out;
  const Address popup = marker.ptr(delphi::m_OrderPopupMenu);
  if (popup <= detail::MIN_READ_ADDRESS) return out;
  const ObjectView menu(reader, popup);
  const Address root = menu.has(delphi::FItem) ? menu.ptr(delphi::FItem) : 0;
  if (root <= detail::MIN_READ_ADDRESS) return out;
  const ObjectView root_item(reader, root);
  if (!root_item.has(delphi::FItems)) return out;
  const std::vector<std::uint64_t> items = root_item.list(delphi::FItems);
  const auto read_item = [&](Address item, std::string& caption, bool& enabled) {
    const ObjectView i(reader, item);
    if (i.has(delphi::FCaption)) caption = i.text(delphi::FCaption);
    if (i.has(delphi::FEnabled)) enabled = i.u8(delphi::FEnabled) != 0;
  };
  if (!items.empty()) read_item(items[0], out.first_caption, out.first_enabled);
  if (items.size() > 1) read_item(items[1], out.second_caption, out.second_enabled);
  return out;
}

}  // namespace

std::vector<GraphicOrderTarget> find_graphic_order_targets(platform::Pid pid, std::string_view asset) {
  std::vector<GraphicOrderTarget> result;
  ProcessReader reader(pid);
  const auto forms = detail::screen_forms(reader, delphi::TKoTMDIForm, detail::WithoutFormsList::empty);
  if (!forms) return result;
  const std::string wanted = text::casefold(asset);

  for (const ObjectView& form : *forms) {
    if (!form.has(delphi::m_Asset) || !form.has(delphi::m_GOrganizer)) continue;
    const Address a = form.ptr(delphi::m_Asset);
    const std::string ticker = a != 0 ? ObjectView(reader, a).text(delphi::m_AssetID) : std::string();
    if (text::casefold(ticker) != wanted) continue;
    const Address o = form.ptr(delphi::m_GOrganizer);
    if (o == 0) continue;
    const ObjectView organizer(reader, o);
    if (!organizer.has(delphi::m_lstGraphics)) continue;

    for (const Address g : organizer.list(delphi::m_lstGraphics)) {
      const auto graphic = ObjectView::of_class(reader, g, delphi::TGraphicManager);
      if (!graphic || !graphic->has(delphi::m_RoteamentoGraphic)) continue;
      const std::uint64_t canvas = graphic->ptr(delphi::FHandle);
      const Address r = graphic->ptr(delphi::m_RoteamentoGraphic);
      if (r == 0) continue;
      const ObjectView routing(reader, r);
      if (!routing.has(delphi::m_lstOrders)) continue;

      for (const Address m : routing.list(delphi::m_lstOrders)) {
        const auto marker = ObjectView::of_class(reader, m, delphi::TRoteamentoGraphicOrder);
        if (!marker || !marker->has(delphi::m_lstOrders)) continue;
        GraphicOrderTarget t;
        t.pid = pid;
        t.asset = ticker;
        t.canvas_hwnd = canvas;
        t.graphic_address = m;
        for (const Address order : marker->list(delphi::m_lstOrders)) {
          const auto ov = ObjectView::of_class(reader, order, delphi::TRoteamentoOrder);
          if (!ov) continue;
          if (ov->has(delphi::m_nProfitID)) t.profit_ids.push_back(ov->i64(delphi::m_nProfitID));
          if (ov->has(delphi::m_strOrderID)) t.order_ids.push_back(ov->text(delphi::m_strOrderID));
        }
        t.price = marker->f64(delphi::m_dPrice);
        t.cancel_rect = read_rect(reader, *marker, delphi::m_rectCancelOCOBox);
        t.label_rect = read_rect(reader, *marker, delphi::m_recTNelogicaGroupBox);
        t.text_rect = read_rect(reader, *marker, delphi::m_recTextArea);
        const MenuItems items = read_menu_items(reader, *marker);
        t.first_menu_caption = items.first_caption;
        t.first_menu_enabled = items.first_enabled;
        t.second_menu_caption = items.second_caption;
        t.second_menu_enabled = items.second_enabled;
        result.push_back(std::move(t));
      }
    }
  }
  return result;
}

}  // namespace zorvane::vcl
