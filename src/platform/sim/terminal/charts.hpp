#pragma once
// The chart canvases: their order markers and right-click menus.
//
// Markers follow the orders (live layout): one per price of the asset's open
// limit and stop orders (a stop order at its trigger; two orders at one
// price share a marker) on the first canvas of every chart of the asset.
// A marker keeps its object while one of its orders stays (it moves with
// their price; an order that comes to its price joins it); it is made for
// orders at a price no marker shows and given back when its orders go. Its
// text area is where it was last painted, in canvas pixels: 1 pixel per
// tick from the canvas's middle at the chart's reference price, (472, y - 9,
// 560 or 592, y + 9), or (0, 0, 0, 0) when off the canvas. While the main
// window is minimised nothing is painted: a new or moved marker reads (0, 0,
// 0, 0) (or, by switch, keeps its old area) until WM_PAINT reaches its
// canvas (sent, posted, RedrawWindow, or the window restored).
//
// A posted right click (WM_RBUTTONDOWN then WM_RBUTTONUP) opens the menu of
// the marker whose text area in memory holds the point (the last drawn
// when several do), else the chart's own menu, near the point.
// "Editar Ordem" opens the editor of the marker's orders; "Cancelar
// Ordem(s)" cancels them (through the confirmation dialog by switch).

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/terminal/menu.hpp"

namespace platform::sim {

class DialogController;
class EditorController;

class ChartController {
 public:
  ChartController(TerminalCore& core, DialogController& dialogs, EditorController& editors);
  ~ChartController();
  void install();
  // Markers follow the orders, on the live layout's canvases.
  void sync();
  void paint_all();
  std::vector<MarkerView> markers(const std::u16string& asset) const;
  std::vector<Hwnd> popups() const;

 private:
  struct LiveMarker {
    RenderedMarker rendered;
    std::vector<std::int64_t> ids;  // its orders' Profit ids
    SimMarker model;  // as memory shows it
    Rect painted_at;  // where a paint puts it now
    std::unique_ptr<Menu> menu;
  };
  struct Canvas {
    std::size_t chart = 0;
    std::size_t graphic = 0;
    bool live = false;
    Hwnd hwnd = 0;
    Address markers_list = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double reference = 0.0;
    std::vector<std::unique_ptr<LiveMarker>> markers;
    std::optional<Point> right_down;
    std::unique_ptr<Menu> chart_menu;
    bool skip_next_paint = false;
  };

  void on_message(Canvas& canvas, const Message& m);
  void paint(Canvas& canvas);
  void right_click(Canvas& canvas, Point p);
  // The open limit and stop orders of each asset, by marker price.
  using Groups = std::map<double, std::vector<std::int64_t>>;
  void sync(Canvas& canvas, const Groups& groups);
  Rect place(const Canvas& canvas, double price, std::size_t orders) const;
  void write_rects(LiveMarker& marker);
  std::unique_ptr<Menu> marker_menu(LiveMarker& marker);

  TerminalCore& core_;
  DialogController& dialogs_;
  EditorController& editors_;
  std::vector<std::unique_ptr<Canvas>> canvases_;
};

}  // namespace platform::sim
