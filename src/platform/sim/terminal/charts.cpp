#include "platform/sim/terminal/charts.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/sim/terminal/dialog.hpp"
#include "platform/sim/terminal/editors.hpp"
#include "platform/sim/terminal/order_book.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

constexpr std::int32_t TEXT_LEFT = 472;
constexpr std::int32_t TEXT_HALF_HEIGHT = 9;

bool inside(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

double tick_of(const std::u16string& asset) {
  const std::u16string family = asset.substr(0, 3);
  if (family == u"WIN" || family == u"IND") return 5.0;
  if (family == u"WDO" || family == u"DOL") return 0.5;
  return 0.01;
}

bool open_limit_or_stop(const SimOrder& o) {
  const bool kind = o.order_type == static_cast<std::uint8_t>(OrderType::limit) ||
                    o.order_type == static_cast<std::uint8_t>(OrderType::stop);
  return kind && o.leaves_quantity > 0 && o.close_date == 0.0 && o.status != order_status::FILLED &&
         o.status != order_status::CANCELLED && o.status != order_status::REJECTED;
}

void frame(SimMarker& m) {
  const Rect& t = m.text_rect;
  if (t == Rect{}) {
    m.label_rect = m.cancel_rect = Rect{};
    return;
  }
  m.label_rect = Rect{t.left - 72, t.top, t.left - 2, t.bottom};
  m.cancel_rect = Rect{t.right + 2, t.top, t.right + 18, t.bottom};
}


}  // namespace

ChartController::ChartController(TerminalCore& core, DialogController& dialogs, EditorController& editors)
    : core_(core), dialogs_(dialogs), editors_(editors) {}

ChartController::~ChartController() = default;

void ChartController::install() {
  const RenderedScreen& r = core_.run->rendered;
  const bool live = core_.def.layout == TerminalLayout::live;
  for (std::size_t c = 0; c < r.charts.size(); ++c) {
    const SimChartForm& form = core_.def.screen.charts[c];
    for (std::size_t g = 0; g < r.charts[c].graphics.size(); ++g) {
      const RenderedGraphic& rg = r.charts[c].graphics[g];
      auto canvas = std::make_unique<Canvas>();
      canvas->chart = c;
      canvas->graphic = g;
      canvas->live = live && g == 0;
      canvas->hwnd = rg.canvas.hwnd;
      canvas->markers_list = rg.markers_list;
      canvas->width = form.graphics[g].width;
      canvas->height = form.graphics[g].height;
      if (const auto last = core_.def.last_prices.find(form.asset); last != core_.def.last_prices.end())
        canvas->reference = last->second;
      if (!canvas->live) {
        for (std::size_t k = 0; k < rg.markers.size(); ++k) {
          auto m = std::make_unique<LiveMarker>();
          m->rendered = rg.markers[k];
          m->model = form.graphics[g].markers[k];
          m->painted_at = m->model.text_rect;
          for (const SimOrderRef& r : m->model.orders) m->ids.push_back(r.profit_id);
          if (m->model.menu) m->menu = marker_menu(*m);
          canvas->markers.push_back(std::move(m));
        }
      }
      canvas->chart_menu = std::make_unique<Menu>(core_, "chart", chart_menu(), chart_menu_geometry(),
                                                  std::vector<Address>{}, nullptr);
      Canvas* raw = canvas.get();
      core_.handle(canvas->hwnd, [this, raw](const Message& m) -> std::optional<std::uint64_t> {
        on_message(*raw, m);
        return std::nullopt;
      });
      canvases_.push_back(std::move(canvas));
    }
  }
}

void ChartController::on_message(Canvas& canvas, const Message& m) {
  if (m.message == win::WM_PAINT) {
    paint(canvas);
  } else if (m.message == win::WM_RBUTTONDOWN && !m.sent) {
    canvas.right_down = core_.client_point(m);
  } else if (m.message == win::WM_RBUTTONUP && !m.sent && canvas.right_down) {
    canvas.right_down.reset();
    right_click(canvas, core_.client_point(m));
  }
}

Rect ChartController::place(const Canvas& canvas, double price, std::size_t orders) const {
  const std::u16string& asset = core_.def.screen.charts.at(canvas.chart).asset;
  const double reference = canvas.reference != 0.0 ? canvas.reference : price;
  const auto y = static_cast<std::int32_t>(canvas.height / 2 - std::llround((price - reference) / tick_of(asset)));
  const Rect r{TEXT_LEFT, y - TEXT_HALF_HEIGHT, TEXT_LEFT + (orders == 1 ? 88 : 120), y + TEXT_HALF_HEIGHT};
  if (r.top < 0 || r.bottom > canvas.height) return Rect{};  // off the canvas: not drawn
  return r;
}

void ChartController::write_rects(LiveMarker& marker) {
  if (marker.model.orders.size() != marker.ids.size() || !std::equal(marker.ids.begin(), marker.ids.end(), marker.model.orders.begin(),
                                                                      [](std::int64_t id, const SimOrderRef& r) { return r.profit_id == id; })) {
    marker.model.orders.clear();
    for (const std::int64_t id : marker.ids) marker.model.orders.push_back(SimOrderRef{id, {}, {}, 0});
  }
  frame(marker.model);
  core_.run->screen->update_marker(marker.rendered, marker.model, core_.routing_orders());
}

void ChartController::sync() {
  if (canvases_.empty()) return;
  std::map<std::u16string, Groups> by_asset;
  for (const SimBroker& b : core_.def.routing.brokers) {
    for (const SimAccount& a : b.accounts) {
      for (const SimOrder& o : a.orders_today) {
        if (!open_limit_or_stop(o)) continue;
        const bool stop = o.order_type == static_cast<std::uint8_t>(OrderType::stop);
        by_asset[o.asset][stop ? o.stop_price : o.price].push_back(o.profit_id);
      }
    }
  }
  const Groups none;
  for (const auto& canvas : canvases_) {
    if (!canvas->live) continue;
    const auto it = by_asset.find(core_.def.screen.charts.at(canvas->chart).asset);
    sync(*canvas, it == by_asset.end() ? none : it->second);
  }
}

void ChartController::sync(Canvas& canvas, const Groups& groups) {
  if (canvas.reference == 0.0 && !groups.empty()) canvas.reference = groups.begin()->first;
  const bool minimized = core_.minimized();
  const bool stale = core_.options().switches.stale_until_repaint;
  const auto& routing = core_.routing_orders();
  TerminalScreen& screen = *core_.run->screen;

  // A marker follows its orders: a group takes over the marker that shows
  // one of its orders (it moves, or more orders join it); the rest go.
  std::vector<std::unique_ptr<LiveMarker>> kept;
  std::vector<bool> taken(canvas.markers.size(), false);
  bool list_changed = false;
  for (const auto& [price, ids] : groups) {
    std::optional<std::size_t> reuse;
    for (std::size_t i = 0; i < canvas.markers.size() && !reuse; ++i) {
      if (taken[i]) continue;
      for (const std::int64_t shown : canvas.markers[i]->ids) {
        if (std::find(ids.begin(), ids.end(), shown) != ids.end()) reuse = i;
      }
    }
    const Rect at = place(canvas, price, ids.size());
    if (reuse) {
      taken[*reuse] = true;
      list_changed = list_changed || *reuse != kept.size();
      std::unique_ptr<LiveMarker> m = std::move(canvas.markers[*reuse]);
      const double shown_price = m->model.price;
      const Rect shown_rect = m->model.text_rect;
      const bool same_orders = m->ids == ids;
      m->model.price = price;
      if (!minimized) {
        m->model.text_rect = at;
      } else if (at != m->painted_at) {
        if (!stale) m->model.text_rect = Rect{};
        canvas.skip_next_paint = core_.options().switches.first_paint_ignored;
      }
      m->painted_at = at;
      if (!same_orders || shown_price != m->model.price || shown_rect != m->model.text_rect) {
        m->ids = ids;
        write_rects(*m);
      }
      kept.push_back(std::move(m));
      continue;
    }
    list_changed = true;
    auto m = std::make_unique<LiveMarker>();
    m->ids = ids;
    m->model.price = price;
    for (const std::int64_t id : ids) m->model.orders.push_back(SimOrderRef{id, {}, {}, 0});
    m->model.menu = platform::sim::marker_menu();
    m->painted_at = at;
    m->model.text_rect = minimized ? Rect{} : at;
    if (minimized) canvas.skip_next_paint = core_.options().switches.first_paint_ignored;
    frame(m->model);
    m->rendered = screen.add_marker(m->model, routing);
    m->menu = marker_menu(*m);
    kept.push_back(std::move(m));
  }
  for (std::size_t i = 0; i < canvas.markers.size(); ++i) {
    if (taken[i]) continue;
    list_changed = true;
    canvas.markers[i]->menu.reset();
    screen.free_marker(canvas.markers[i]->rendered);
  }
  canvas.markers = std::move(kept);
  if (!list_changed) return;
  std::vector<Address> objects;
  for (const auto& m : canvas.markers) objects.push_back(m->rendered.object);
  core_.run->image->layout().list_assign(canvas.markers_list, objects);
}

void ChartController::paint(Canvas& canvas) {
  if (!canvas.live) return;
  if (canvas.skip_next_paint) {
    canvas.skip_next_paint = false;
    return;
  }
  for (const auto& m : canvas.markers) {
    if (m->model.text_rect == m->painted_at) continue;
    m->model.text_rect = m->painted_at;
    write_rects(*m);
  }
}

void ChartController::paint_all() {
  for (const auto& canvas : canvases_) paint(*canvas);
}

void ChartController::right_click(Canvas& canvas, Point p) {
  LiveMarker* hit = nullptr;
  for (auto it = canvas.markers.rbegin(); it != canvas.markers.rend() && hit == nullptr; ++it) {
    if (inside((*it)->model.text_rect, p)) hit = it->get();
  }
  const Point at = core_.screen_point(canvas.hwnd, p);
  if (hit == nullptr || !hit->menu) {
    canvas.chart_menu->pop_up(at);
    return;
  }
  if (canvas.live) {
    hit->menu->set_enabled(0, core_.options().switches.marker_edit_enabled);
    hit->menu->set_enabled(1, core_.options().switches.marker_cancel_enabled);
  }
  hit->menu->pop_up(at);
}

std::unique_ptr<Menu> ChartController::marker_menu(LiveMarker& marker) {
  std::vector<SimMenuItem> items = marker.model.menu.value_or(std::vector<SimMenuItem>{});
  if (marker.model.menu && items.size() >= 2 && core_.def.layout == TerminalLayout::live) {
    items[0].enabled = core_.options().switches.marker_edit_enabled;
    items[1].enabled = core_.options().switches.marker_cancel_enabled;
    for (std::size_t i = 0; i < 2 && i < marker.rendered.items.size(); ++i)
      core_.run->image->layout().set_u8(marker.rendered.items[i], "FEnabled", items[i].enabled ? 1 : 0);
  }
  LiveMarker* m = &marker;
  return std::make_unique<Menu>(core_, "marker", items, marker_menu_geometry(), marker.rendered.items,
                                [this, m](std::size_t item) -> std::vector<std::int64_t> {
                                  const std::vector<std::int64_t> ids = m->ids;
                                  const std::u16string caption = m->menu->items().at(item).caption;
                                  if (caption == u"Editar Ordem") {
                                    editors_.open(ids);
                                  } else if (caption == u"Cancelar Ordem(s)") {
                                    dialogs_.confirm_if(core_.options().switches.confirm_cancels, [this, ids] {
                                      for (const std::int64_t id : ids) core_.book->request_cancel(id);
                                    });
                                  } else {
                                    return {};
                                  }
                                  return ids;
                                });
}

std::vector<MarkerView> ChartController::markers(const std::u16string& asset) const {
  std::vector<MarkerView> out;
  for (const auto& canvas : canvases_) {
    if (core_.def.screen.charts.at(canvas->chart).asset != asset) continue;
    for (const auto& m : canvas->markers)
      out.push_back(MarkerView{canvas->hwnd, m->rendered.object, m->ids, m->model.price, m->model.text_rect});
  }
  return out;
}

std::vector<Hwnd> ChartController::popups() const {
  std::vector<Hwnd> out;
  for (const auto& canvas : canvases_) {
    for (const Hwnd h : canvas->chart_menu->popups()) out.push_back(h);
    for (const auto& m : canvas->markers) {
      if (!m->menu) continue;
      for (const Hwnd h : m->menu->popups()) out.push_back(h);
    }
  }
  return out;
}

}  // namespace platform::sim
