// A Windows stand-in terminal for the end-to-end check under Wine. Its
// memory is the simulated terminal's own image (class metadata, globals,
// heap, routing manager, TScreen with a WINZ25 chart and its ticket), laid
// out by the simulation's layout builder straight into this process's
// memory at the builder's addresses, so the copy engine's reads and writes
// meet the bytes this program reacts to. Its forms, spins and button panels
// are real windows whose procedure forwards to small controllers that keep
// the simulated terminal's rules: a spin steps on Up-arrow and shows its
// Brazilian text, a button fires on a press and release inside it, btnBuy
// and btnSell place an order by the ticket rule (its id arrives a little
// later on a real timer), btnCancel cancels the asset's open orders. An
// Order List shows one row per open order; a right click on a row selects
// it and opens the row menu as a real pop-up window, whose "Cancelar Ordem"
// cancels the order and "Editar Ordem" opens the order editor bound to it
// and loaded with its values; the editor's EditarButton sends the price edit
// (accepted a little later) and closes it.
//
// The simulated terminal's own controllers run on the simulated desktop's
// scheduler and message queues, which are not built for Windows; the
// controllers here are the thin part that differs.
//
// Command line: <ready event> <name>. The main window is titled
// "ProfitPro - <name>", the one account "A<name>" at the simulator broker.
// Control channel: WM_COPYDATA to the main window, UTF-8 text:
//   place <buy|sell> <quantity> <price>   a limit order, as the user does
//   move <profit id> <price>              a price edit
//   cancel <profit id>
//   dump <path>                           today's orders written to the file,
//                                         one line each: profit id, order id,
//                                         side, type, status, quantity,
//                                         leaves, price, stop price
// The answer to place is the new Profit id; 0 is a refusal.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/desktop/address_space.hpp"
#include "platform/sim/terminal/image.hpp"
#include "platform/sim/terminal/orders.hpp"
#include "platform/sim/terminal/routing.hpp"
#include "platform/sim/terminal/screen.hpp"
#include "platform/sim/terminal/text.hpp"

namespace sim = platform::sim;
using platform::Address;
using platform::Hwnd;

namespace {

constexpr double WINZ25_LAST = 128000.0;
constexpr UINT ID_DELAY_MS = 40;
constexpr UINT EDIT_DELAY_MS = 40;
constexpr std::int64_t FIRST_PROFIT_ID = 1001;

// Commits [base, base + size) of this process, zeroed. Reserving rounds the
// start down to the allocation granularity, so the granule may already be
// ours (an earlier region ending in it): then committing is enough.
std::uint8_t* commit_at(Address base, std::uint64_t size) {
  void* at = reinterpret_cast<void*>(base);
  if (VirtualAlloc(at, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == nullptr &&
      VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) == nullptr)
    return nullptr;
  return static_cast<std::uint8_t*>(at);
}

using Handler = std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)>;
std::map<HWND, Handler> handlers;

LRESULT CALLBACK forward(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (const auto it = handlers.find(hwnd); it != handlers.end()) {
    LRESULT result = 0;
    if (it->second(message, wparam, lparam, result)) return result;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// Real windows for the screen's objects. Rectangles come in screen
// coordinates; a child is placed in its parent's client area.
void register_forwarding_class(const std::wstring& cls) {
  static std::set<std::wstring> registered;
  if (!registered.insert(cls).second) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = forward;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  RegisterClassW(&wc);
}

class RealWindows final : public sim::ScreenWindows {
 public:
  Hwnd add_window(const sim::WindowDef& def) override {
    const std::wstring cls = wide(def.class_name);
    register_forwarding_class(cls);
    platform::Rect r = def.rect;
    DWORD style = def.visible ? WS_VISIBLE : 0;
    HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(def.parent));
    if (def.parent != 0) {
      const platform::Rect p = rects_.at(def.parent);
      r = platform::Rect{r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
      style |= WS_CHILD | WS_CLIPSIBLINGS;
    } else {
      style |= WS_POPUP;
      parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(def.owner));
    }
    HWND w = CreateWindowExW(def.topmost ? WS_EX_TOPMOST : 0, cls.c_str(), wide(def.text).c_str(), style, r.left,
                             r.top, r.right - r.left, r.bottom - r.top, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.parent != 0 ? def.control_id : 0)),
                             GetModuleHandleW(nullptr), nullptr);
    const Hwnd h = reinterpret_cast<std::uintptr_t>(w);
    rects_[h] = def.rect;
    return h;
  }
  platform::Rect window_rect(Hwnd hwnd) override { return rects_.at(hwnd); }
  void add_properties(Hwnd hwnd, const std::vector<std::pair<std::u16string, std::uint64_t>>& named,
                      const std::vector<std::pair<std::uint16_t, std::uint64_t>>& atoms) override {
    HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd));
    for (const auto& [name, value] : named)
      SetPropW(w, wide(name).c_str(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
    for (const auto& [atom, value] : atoms)
      SetPropW(w, MAKEINTATOM(atom), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
  }
  void bring_to_top(Hwnd hwnd) override {
    SetWindowPos(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  void destroy_window(Hwnd hwnd) override {
    HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd));
    if (IsWindow(w)) DestroyWindow(w);
    rects_.erase(hwnd);
  }
  // The main window, made here so it gets the terminal's title.
  Hwnd main_window(const std::u16string& title) {
    sim::WindowDef def;
    def.class_name = u"TApplicationMainForm";
    def.text = title;
    def.rect = platform::Rect{0, 0, 1280, 800};
    return add_window(def);
  }

 private:
  std::map<Hwnd, platform::Rect> rects_;
};

HWND as_hwnd(Hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

// Delayed work on real timers of the UI thread.
std::map<UINT_PTR, std::function<void()>> timers;
void CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  const auto it = timers.find(timer);
  if (it == timers.end()) return;
  const std::function<void()> work = std::move(it->second);
  timers.erase(it);
  work();
}
void later(UINT milliseconds, std::function<void()> work) {
  // Without a window the system picks the timer's id.
  if (const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, on_timer); id != 0) timers[id] = std::move(work);
}

class StandIn {
 public:
  explicit StandIn(const std::string& name)
      : memory_([](Address base, std::uint64_t size) { return commit_at(base, size); }),
        image_(memory_, image_options()),
        routing_(image_),
        screen_(image_, windows_, GetCurrentProcessId()) {
    sim::SimAccount account;
    account.account_id = sim::utf16("A" + name);
    account.titular = sim::utf16(name);
    model_.brokers.push_back(sim::SimBroker{15009, u"Simulador", {account}});
    routing_.sync(model_);
    main_ = windows_.main_window(sim::utf16("ProfitPro - " + name));
    chart_ = sim::standard_chart(u"WINZ25");
    list_model_ = sim::standard_order_list({});
    sim::ScreenModel screen;
    screen.charts.push_back(chart_);
    screen.order_lists.push_back(list_model_);
    rendered_ = screen_.render(screen, main_, routing_.orders_by_profit_id());
    forms_ = {rendered_.main_form, rendered_.charts.at(0).form.object, rendered_.order_lists.at(0).form.object};
    install_ticket();
    install_order_list();
    refresh_list();
    handlers[as_hwnd(main_)] = [this](UINT message, WPARAM, LPARAM lparam, LRESULT& result) {
      if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return true;
      }
      if (message != WM_COPYDATA) return false;
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      result = command(std::string(static_cast<const char*>(data->lpData), data->cbData));
      return true;
    };
  }

 private:
  static sim::TerminalImageOptions image_options() {
    sim::TerminalImageOptions o;
    // A given-back block keeps its bytes a while on the real clock, for a
    // reader that fetched its address just before.
    o.clock = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    return o;
  }

  double read_f64(Address object, std::string_view field) {
    sim::DelphiLayout& l = image_.layout();
    std::uint8_t bytes[8];
    if (!memory_.read(object + l.field_offset(l.class_of(object), field), bytes)) return std::nan("");
    double v = 0;
    std::memcpy(&v, bytes, 8);
    return v;
  }

  // A spin of the ticket or of an editor. The validated ones step on a
  // posted Up-arrow; every one takes a sent text.
  void install_spin(const std::string& name, const sim::RenderedControl& spin) {
    spins_[name] = spin.object;
    const bool validated = name != "QtdEdit";
    handlers[as_hwnd(spin.hwnd)] = [this, spin, validated](UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
      if (message == WM_KEYDOWN && wparam == VK_UP && lparam == 0 && validated) {
        step(spin);
        return true;
      }
      if (message == WM_SETTEXT) {
        const auto* text = reinterpret_cast<const wchar_t*>(lparam);
        const std::wstring shown = text != nullptr ? text : L"";
        image_.layout().set_string(spin.object, "m_strText", std::u16string(shown.begin(), shown.end()));
        result = TRUE;
        return false;  // the window keeps the text too
      }
      return false;
    };
  }

  void install_button(Hwnd panel, const std::string& name, const sim::SimButton& button) {
    panels_[panel].emplace_back(name, button);
    handlers[as_hwnd(panel)] = [this, panel](UINT message, WPARAM, LPARAM lparam, LRESULT&) {
      if (message != WM_LBUTTONDOWN && message != WM_LBUTTONUP) return false;
      on_panel(panel, message, static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam)));
      return true;
    };
  }

  void install_ticket() {
    const sim::RenderedChart& rc = rendered_.charts.at(0);
    const std::pair<const char*, const std::optional<sim::RenderedControl>*> spins[] = {
        {"edtQtdBoleta", &rc.quantity}, {"edtPrice", &rc.price}, {"edtStop", &rc.stop}};
    for (const auto& [name, control] : spins) {
      if (*control) install_spin(name, **control);
    }
    for (const auto& [name, button] : chart_.buttons) {
      install_button(button.parent < 0 ? rc.form.hwnd : rc.containers.at(static_cast<std::size_t>(button.parent)).hwnd,
                     name, button);
    }
  }

  // ---- the Order List: one row per open order, a right click on a row
  // selects it and opens the row menu ----
  void install_order_list() {
    const sim::RenderedOrderList& rl = rendered_.order_lists.at(0);
    handlers[as_hwnd(rl.grid.hwnd)] = [this](UINT message, WPARAM, LPARAM lparam, LRESULT&) {
      if (message == WM_RBUTTONDOWN) {
        right_down_ = true;
        return true;
      }
      if (message != WM_RBUTTONUP || !right_down_) return false;
      right_down_ = false;
      right_click(static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam)));
      return true;
    };
  }

  static bool is_open(const sim::SimOrder& o) {
    return o.leaves_quantity > 0 && o.close_date == 0.0 && o.status != sim::order_status::FILLED &&
           o.status != sim::order_status::CANCELLED && o.status != sim::order_status::REJECTED;
  }

  // The rows are written afresh: cells of id, asset, side, quantity, price
  // and state, then the grid's visible rows and selection.
  void refresh_list() {
    sim::DelphiLayout& l = image_.layout();
    const sim::RenderedOrderList& rl = rendered_.order_lists.at(0);
    for (const Address c : cells_) l.free_object(c);
    cells_.clear();
    rows_.clear();
    for (const sim::SimOrder& o : account().orders_today) {
      if (is_open(o)) rows_.push_back(o.profit_id);
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const sim::SimOrder& o = *find(rows_[r]);
      const std::u16string values[] = {
          sim::ascii16(std::to_string(o.profit_id)), o.asset, o.side == 1 ? u"Compra" : u"Venda",
          sim::ascii16(std::to_string(o.leaves_quantity)),
          sim::brazilian_spin_text(o.order_type == 4 ? o.stop_price : o.price, 0.5),
          o.status == sim::order_status::PENDING ? u"Pendente" : u"Aberta"};
      for (std::size_t c = 0; c < std::size(values); ++c)
        cells_.push_back(screen_.add_cell(
            sim::SimGridCell{values[c], static_cast<std::int32_t>(r), static_cast<std::int32_t>(c), {}, 0}));
    }
    l.list_assign(rl.cells_list, cells_);
    if (selected_ >= static_cast<std::int32_t>(rows_.size())) selected_ = -1;
    l.set_i32(rl.grid.object, "m_nFirstBitmapRow", 0);
    l.set_i32(rl.grid.object, "m_nLastBitmapRow",
              (list_model_.grid_height - list_model_.header_size) / list_model_.row_size - 1);
    l.set_i32(rl.grid.object, "FSelectedRow", selected_);
  }

  void right_click(int x, int y) {
    if (y < list_model_.header_size) return;
    const std::int32_t row = (y - list_model_.header_size) / list_model_.row_size;
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    selected_ = row;
    const sim::RenderedOrderList& rl = rendered_.order_lists.at(0);
    sim::DelphiLayout& l = image_.layout();
    l.set_i32(rl.grid.object, "FSelectedRow", selected_);
    const sim::SimOrder* order = find(rows_[static_cast<std::size_t>(row)]);
    const bool open = order != nullptr && is_open(*order);
    const std::vector<sim::SimMenuItem>& items = *list_model_.menu;
    for (std::size_t i = 0; i < items.size() && i < rl.items.size(); ++i) {
      if (items[i].caption == u"Cancelar Ordem" || items[i].caption == u"Editar Ordem")
        l.set_u8(rl.items[i], "FEnabled", open ? 1 : 0);
    }
    const platform::Rect grid = windows_.window_rect(rl.grid.hwnd);
    pop_up(grid.left + x + 2, grid.top + y + 2);
  }

  // The row menu: a real pop-up window; an item is chosen by a press and
  // release on it, Escape closes it.
  void pop_up(int x, int y) {
    const sim::MenuGeometry g = sim::order_list_menu_geometry();
    register_forwarding_class(L"TTBXPopupWindow");
    HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"TTBXPopupWindow", L"", WS_POPUP | WS_VISIBLE, x,
                                 y, g.width, g.height, as_hwnd(main_), nullptr, GetModuleHandleW(nullptr), nullptr);
    handlers[popup] = [this, popup, g](UINT message, WPARAM wparam, LPARAM lparam, LRESULT&) {
      const int px = static_cast<short>(LOWORD(lparam));
      const int py = static_cast<short>(HIWORD(lparam));
      std::optional<std::size_t> at;
      for (std::size_t i = 0; i < g.items.size(); ++i) {
        const platform::Rect& r = g.items[i];
        if (px >= r.left && px < r.right && py >= r.top && py < r.bottom) at = i;
      }
      if (message == WM_LBUTTONDOWN) {
        menu_pressed_ = at;
        return true;
      }
      if (message == WM_LBUTTONUP) {
        if (at && menu_pressed_ == at) {
          const std::size_t item = *at;
          close_later(popup, [this, item] { choose(item); });
        }
        menu_pressed_.reset();
        return true;
      }
      if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        close_later(popup, [] {});
        return true;
      }
      return false;
    };
  }

  // A window's handler is not destroyed while it runs: the window goes on
  // the next turn of the loop.
  void close_later(HWND window, std::function<void()> then) {
    later(1, [window, then = std::move(then)] {
      handlers.erase(window);
      if (IsWindow(window)) DestroyWindow(window);
      then();
    });
  }

  void choose(std::size_t item) {
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= rows_.size()) return;
    const std::int64_t id = rows_[static_cast<std::size_t>(selected_)];
    const std::u16string& caption = list_model_.menu->at(item).caption;
    if (caption == u"Cancelar Ordem") cancel(id);
    if (caption == u"Editar Ordem") open_editor(id);
  }

  // ---- the order editor: bound to the order, loaded with its values;
  // EditarButton sends the price edit and closes it ----
  void open_editor(std::int64_t profit_id) {
    const sim::SimOrder* o = find(profit_id);
    if (o == nullptr || editor_) return;
    const sim::SimOrderEditor model = sim::standard_editor({}, 0.0, 0.0);
    editor_ = screen_.add_editor(model, main_, routing_.orders_by_profit_id());
    editor_id_ = profit_id;
    forms_.push_back(editor_->form.object);
    screen_.set_forms(rendered_.forms_list, forms_);
    image_.layout().list_assign(editor_->orders_list,
                                screen_.order_objects({sim::SimOrderRef{profit_id, {}, {}, 0}}, routing_.orders_by_profit_id()));
    const std::pair<const char*, const std::optional<sim::RenderedControl>*> spins[] = {
        {"PrecoEdit", &editor_->price}, {"QtdEdit", &editor_->quantity}, {"PrecoStopEdit", &editor_->stop}};
    const std::map<std::string, double> values = {
        {"PrecoEdit", o->price}, {"QtdEdit", static_cast<double>(o->leaves_quantity)}, {"PrecoStopEdit", o->stop_price}};
    for (const auto& [name, control] : spins) {
      if (!*control) continue;
      install_spin(name, **control);
      show(**control, values.at(name));
    }
    if (model.edit_button) {
      const int parent = model.edit_button->parent;
      editor_panel_ = parent < 0 ? editor_->form.hwnd : editor_->containers.at(static_cast<std::size_t>(parent)).hwnd;
      install_button(editor_panel_, "EditarButton", *model.edit_button);
    }
  }

  void submit_editor() {
    if (!editor_) return;
    move(editor_id_, read_f64(spins_.at("PrecoEdit"), "m_dValue"));
    const sim::RenderedEditor closing = *editor_;
    const Hwnd panel = editor_panel_;
    editor_.reset();
    std::erase(forms_, closing.form.object);
    screen_.set_forms(rendered_.forms_list, forms_);
    later(1, [this, closing, panel] {
      for (const auto& c : {closing.price, closing.quantity, closing.stop}) {
        if (c) handlers.erase(as_hwnd(c->hwnd));
      }
      handlers.erase(as_hwnd(panel));
      panels_.erase(panel);
      for (const char* name : {"PrecoEdit", "QtdEdit", "PrecoStopEdit"}) spins_.erase(name);
      screen_.free_editor(closing);
    });
  }

  void step(const sim::RenderedControl& spin) {
    show(spin, read_f64(spin.object, "m_dValue") + read_f64(spin.object, "m_dIncrement"));
  }
  void show(const sim::RenderedControl& spin, double value) {
    sim::DelphiLayout& l = image_.layout();
    l.set_f64(spin.object, "m_dValue", value);
    const std::u16string text = sim::brazilian_spin_text(value, read_f64(spin.object, "m_dIncrement"));
    l.set_string(spin.object, "m_strText", text);
    SetWindowTextW(as_hwnd(spin.hwnd), wide(text).c_str());
  }

  // A button fires when the press and the release both land on it.
  void on_panel(Hwnd panel, UINT message, int x, int y) {
    std::optional<std::string> hit;
    for (const auto& [name, b] : panels_[panel]) {
      if (b.visible && b.enabled && x >= b.left && x < b.left + b.width && y >= b.top && y < b.top + b.height) hit = name;
    }
    if (message == WM_LBUTTONDOWN) {
      pressed_[panel] = hit;
      return;
    }
    const bool fires = hit && pressed_[panel] == hit;
    pressed_.erase(panel);
    if (fires) fire(*hit);
  }

  void fire(const std::string& button) {
    if (button == "EditarButton") {
      submit_editor();
      return;
    }
    if (button == "btnCancel") {
      // Every open order of the chart's asset in the ticket's account.
      for (sim::SimOrder& o : account().orders_today) {
        if (o.asset == chart_.asset && (o.status == sim::order_status::OPEN || o.status == sim::order_status::PARTLY_FILLED))
          close_cancelled(o);
      }
      sync();
      return;
    }
    if (button != "btnBuy" && button != "btnSell") return;  // the copy check sends no market orders
    const double quantity = read_f64(spins_.at("edtQtdBoleta"), "m_dValue");
    const double price = read_f64(spins_.at("edtPrice"), "m_dValue");
    const double stop = read_f64(spins_.at("edtStop"), "m_dValue");
    const sim::Side side = button == "btnBuy" ? sim::Side::buy : sim::Side::sell;
    const sim::TicketOrder kind = sim::ticket_order(side, price, stop, WINZ25_LAST);
    place(side, kind.type, std::isfinite(quantity) ? std::llround(quantity) : 0, kind.price, kind.stop_price);
  }

  sim::SimAccount& account() { return model_.brokers.at(0).accounts.at(0); }
  sim::SimOrder* find(std::int64_t profit_id) {
    for (sim::SimOrder& o : account().orders_today) {
      if (o.profit_id == profit_id) return &o;
    }
    return nullptr;
  }
  // Delphi TDateTime: days since 1899-12-30.
  static double delphi_now() { return 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0; }
  void touch(sim::SimOrder& o) {
    o.last_event_id = ++event_id_;
    o.last_update = delphi_now();
  }
  void sync() {
    routing_.sync(model_);
    refresh_list();
  }

  // A new order, pending until its id arrives.
  std::int64_t place(sim::Side side, sim::OrderType type, std::int64_t quantity, double price, double stop_price) {
    if (quantity <= 0) return 0;
    sim::SimOrder o;
    o.profit_id = next_profit_id_++;
    o.cl_ord_id = sim::ascii16("CL" + std::to_string(o.profit_id));
    o.asset = u"WINZ25";
    o.side = static_cast<std::uint8_t>(side);
    o.order_type = static_cast<std::uint8_t>(type);
    o.status = sim::order_status::PENDING;
    o.quantity = o.leaves_quantity = quantity;
    o.price = price;
    o.stop_price = type == sim::OrderType::stop ? stop_price : 0.0;
    touch(o);
    account().orders_today.push_back(o);
    sync();
    const std::int64_t id = o.profit_id;
    later(ID_DELAY_MS, [this, id] {
      if (sim::SimOrder* placed = find(id); placed != nullptr && placed->status == sim::order_status::PENDING) {
        placed->order_id = sim::ascii16(std::to_string(700000 + id));
        placed->status = sim::order_status::OPEN;
        touch(*placed);
        sync();
      }
    });
    return id;
  }

  bool move(std::int64_t profit_id, double price) {
    sim::SimOrder* o = find(profit_id);
    if (o == nullptr || o->status != sim::order_status::OPEN) return false;
    o->changing_price = price;
    touch(*o);
    sync();
    later(EDIT_DELAY_MS, [this, profit_id, price] {
      if (sim::SimOrder* edited = find(profit_id); edited != nullptr && edited->status == sim::order_status::OPEN) {
        edited->price = price;
        edited->changing_price = 0.0;
        touch(*edited);
        sync();
      }
    });
    return true;
  }

  void close_cancelled(sim::SimOrder& o) {
    o.status = sim::order_status::CANCELLED;
    o.leaves_quantity = 0;
    o.changing_price = 0.0;
    o.close_date = delphi_now();
    touch(o);
  }

  bool cancel(std::int64_t profit_id) {
    sim::SimOrder* o = find(profit_id);
    if (o == nullptr || o->status != sim::order_status::OPEN) return false;
    close_cancelled(*o);
    sync();
    return true;
  }

  void dump(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    for (const sim::SimOrder& o : account().orders_today) {
      std::fprintf(f, "%lld %s %d %d %d %lld %lld %.2f %.2f\n", static_cast<long long>(o.profit_id),
                   o.order_id.empty() ? "-" : sim::utf8(o.order_id).c_str(), o.side, o.order_type, o.status,
                   static_cast<long long>(o.quantity), static_cast<long long>(o.leaves_quantity), o.price,
                   o.stop_price);
    }
    std::fclose(f);
  }

  LRESULT command(const std::string& text) {
    std::istringstream in(text);
    std::string verb;
    in >> verb;
    if (verb == "place") {
      std::string side;
      long long quantity = 0;
      double price = 0;
      if (!(in >> side >> quantity >> price) || (side != "buy" && side != "sell")) return 0;
      return static_cast<LRESULT>(
          place(side == "buy" ? sim::Side::buy : sim::Side::sell, sim::OrderType::limit, quantity, price, 0.0));
    }
    long long id = 0;
    double price = 0;
    if (verb == "move" && in >> id >> price) return move(id, price) ? 1 : 0;
    if (verb == "cancel" && in >> id) return cancel(id) ? 1 : 0;
    if (verb == "dump") {
      std::string path;
      std::getline(in >> std::ws, path);
      dump(path);
      return 1;
    }
    return 0;
  }

  sim::AddressSpace memory_;
  sim::TerminalImage image_;
  sim::LiveRouting routing_;
  RealWindows windows_;
  sim::TerminalScreen screen_;
  sim::RoutingModel model_;
  sim::SimChartForm chart_;
  sim::RenderedScreen rendered_;
  std::vector<Address> forms_;
  Hwnd main_ = 0;
  // The Order List
  sim::SimOrderListForm list_model_;
  std::vector<std::int64_t> rows_;
  std::vector<Address> cells_;
  std::int32_t selected_ = -1;
  bool right_down_ = false;
  std::optional<std::size_t> menu_pressed_;
  // The open editor
  std::optional<sim::RenderedEditor> editor_;
  std::int64_t editor_id_ = 0;
  Hwnd editor_panel_ = 0;
  std::map<std::string, Address> spins_;
  std::map<Hwnd, std::vector<std::pair<std::string, sim::SimButton>>> panels_;
  std::map<Hwnd, std::optional<std::string>> pressed_;
  std::int64_t next_profit_id_ = FIRST_PROFIT_ID;
  std::int64_t event_id_ = 0;
};

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring event_name = argv[1];
  const std::string name = narrow(argv[2]);
  LocalFree(argv);

  std::unique_ptr<StandIn> terminal;
  try {
    terminal = std::make_unique<StandIn>(name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stand-in %s: %s\n", name.c_str(), e.what());
    return 3;
  }
  if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str())) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
