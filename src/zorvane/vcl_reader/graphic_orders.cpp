#include "zorvane/vcl_reader/graphic_orders.hpp"

#include <cstring>
#include <string>

#include "zorvane/support/text.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/rtti.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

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
  if (!marker.has("m_OrderPopupMenu")) return out;
  const Address popup = marker.ptr("m_OrderPopupMenu");
  if (popup <= detail::MIN_READ_ADDRESS) return out;
  const ObjectView menu(reader, popup);
  const Address root = menu.has("FItem") ? menu.ptr("FItem") : 0;
  if (root <= detail::MIN_READ_ADDRESS) return out;
  const ObjectView root_item(reader, root);
  if (!root_item.has("FItems")) return out;
  const std::vector<std::uint64_t> items = detail::list_field(reader, root_item, "FItems");
  const auto read_item = [&](Address item, std::string& caption, bool& enabled) {
    const ObjectView i(reader, item);
    if (i.has("FCaption")) caption = i.text("FCaption");
    if (i.has("FEnabled")) enabled = i.u8("FEnabled") != 0;
  };
  if (!items.empty()) read_item(items[0], out.first_caption, out.first_enabled);
  if (items.size() > 1) read_item(items[1], out.second_caption, out.second_enabled);
  return out;
}

}  // namespace

std::vector<GraphicOrderTarget> find_graphic_order_targets(platform::Pid pid, std::string_view asset) {
  std::vector<GraphicOrderTarget> result;
  ProcessReader reader(pid);
  const Address screen = find_screen(reader);
  if (screen == 0) return result;
  const ObjectView s(reader, screen);
  if (!s.has("FForms")) return result;
  const std::string wanted = text::casefold(asset);

  for (const Address f : _read_tlist_ptrs(reader, s.ptr("FForms"))) {
    if (!detail::has_class(reader, f, "TKoTMDIForm")) continue;
    const ObjectView form(reader, f);
    if (!form.has("m_Asset") || !form.has("m_GOrganizer")) continue;
    const Address a = form.ptr("m_Asset");
    const std::string ticker = a != 0 ? ObjectView(reader, a).text("m_AssetID") : std::string();
    if (text::casefold(ticker) != wanted) continue;
    const Address o = form.ptr("m_GOrganizer");
    if (o == 0) continue;
    const ObjectView organizer(reader, o);
    if (!organizer.has("m_lstGraphics")) continue;

    for (const Address g : detail::list_field(reader, organizer, "m_lstGraphics")) {
      if (!detail::has_class(reader, g, "TGraphicManager")) continue;
      const ObjectView graphic(reader, g);
      if (!graphic.has("m_RoteamentoGraphic")) continue;
      const std::uint64_t canvas = graphic.ptr("FHandle");
      const Address r = graphic.ptr("m_RoteamentoGraphic");
      if (r == 0) continue;
      const ObjectView routing(reader, r);
      if (!routing.has("m_lstOrders")) continue;

      for (const Address m : detail::list_field(reader, routing, "m_lstOrders")) {
        if (!detail::has_class(reader, m, "TRoteamentoGraphicOrder")) continue;
        const ObjectView marker(reader, m);
        if (!marker.has("m_lstOrders")) continue;
        GraphicOrderTarget t;
        t.pid = pid;
        t.asset = ticker;
        t.canvas_hwnd = canvas;
        t.graphic_address = m;
        for (const Address order : detail::list_field(reader, marker, "m_lstOrders")) {
          if (!detail::has_class(reader, order, "TRoteamentoOrder")) continue;
          const ObjectView ov(reader, order);
          if (ov.has("m_nProfitID")) t.profit_ids.push_back(ov.i64("m_nProfitID"));
          if (ov.has("m_strOrderID")) t.order_ids.push_back(ov.text("m_strOrderID"));
        }
        t.price = marker.f64("m_dPrice");
        t.cancel_rect = read_rect(reader, marker, "m_rectCancelOCOBox");
        t.label_rect = read_rect(reader, marker, "m_recTNelogicaGroupBox");
        t.text_rect = read_rect(reader, marker, "m_recTextArea");
        const MenuItems items = read_menu_items(reader, marker);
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
