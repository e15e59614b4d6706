#include "platform/sim/terminal/editors.hpp"

#include <algorithm>

#include "platform/sim/terminal/dialog.hpp"
#include "platform/sim/terminal/order_book.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {

EditorController::~EditorController() = default;

void EditorController::install() {
  const RenderedScreen& r = core_.run->rendered;
  for (std::size_t i = 0; i < r.editors.size(); ++i) {
    Editor e;
    e.rendered = r.editors[i];
    e.standing = true;
    for (const SimOrderRef& ref : core_.def.screen.editors[i].orders) e.bound.push_back(ref.profit_id);
    add(std::move(e), core_.def.screen.editors[i]);
  }
}

void EditorController::add(Editor e, const SimOrderEditor& model) {
  e.index = next_index_++;
  const std::size_t index = e.index;
  const std::pair<const char*, const std::optional<RenderedControl>*> spins[] = {
      {"PrecoEdit", &e.rendered.price}, {"QtdEdit", &e.rendered.quantity}, {"PrecoStopEdit", &e.rendered.stop}};
  for (const auto& [name, control] : spins) {
    if (*control) spins_.add(SpinBinding{index, name, true, **control});
  }
  if (model.edit_button) {
    const int parent = model.edit_button->parent;
    e.panel = parent < 0 ? e.rendered.form.hwnd : e.rendered.containers.at(static_cast<std::size_t>(parent)).hwnd;
    panels_.add(e.panel, PanelButton{index, "EditarButton", *model.edit_button, [this, index] { submit(index); }});
  }
  // Closing the form (its close box, WM_CLOSE) drops what it holds unsent.
  const Hwnd form = e.rendered.form.hwnd;
  if (core_.desktop.is_window(form) != 0) {
    const MessageHandler before = core_.desktop.window(form).handler;
    core_.handle(form, [this, index, before](const Message& m) -> std::optional<std::uint64_t> {
      if (m.message == win::WM_CLOSE) {
        close(index);
        return 0;
      }
      return before ? before(m) : std::nullopt;
    });
  }
  editors_.push_back(std::move(e));
}

EditorController::Editor* EditorController::find(std::size_t index) {
  for (Editor& e : editors_) {
    if (e.index == index) return &e;
  }
  return nullptr;
}

void EditorController::open(std::vector<std::int64_t> profit_ids) {
  const TerminalTiming& t = core_.options().timing;
  core_.later(t.editor_open_delay, [this, ids = std::move(profit_ids)] {
    SimOrderEditor model = standard_editor({}, 0.0, 0.0);
    if (const auto record = ids.empty() ? std::nullopt : core_.book->record(ids.front())) {
      model.price->increment = model.stop->increment = price_step(record->asset);
    }
    Editor e;
    e.rendered = core_.run->screen->add_editor(model, 0, core_.routing_orders());
    core_.window_events.push_back(WindowEvent{core_.now(), e.rendered.form.hwnd, u"TOrderEditForm", true});
    core_.run->forms.push_back(e.rendered.form.object);
    core_.run->screen->set_forms(core_.run->rendered.forms_list, core_.run->forms);
    core_.run->rendered.editors.push_back(e.rendered);
    add(std::move(e), model);
    const std::size_t index = editors_.back().index;
    const TerminalTiming& t = core_.options().timing;
    const auto bind_then_load = [this, index, ids] {
      bind(index, ids);
      const auto load_delay = core_.options().timing.editor_load_delay;
      if (load_delay.count() <= 0) {
        load(index);
      } else {
        core_.later(load_delay, [this, index] { load(index); }, "editor loads");
      }
    };
    if (t.editor_bind_delay.count() <= 0) {
      bind_then_load();
    } else {
      core_.later(t.editor_bind_delay, bind_then_load, "editor binds");
    }
  }, "editor opens");
}

void EditorController::bind(std::size_t index, const std::vector<std::int64_t>& ids) {
  Editor* e = find(index);
  if (e == nullptr) return;
  e->bound = ids;
  std::vector<SimOrderRef> refs;
  for (const std::int64_t id : ids) refs.push_back(SimOrderRef{id, {}, {}, 0});
  core_.run->image->layout().list_assign(e->rendered.orders_list,
                                         core_.run->screen->order_objects(refs, core_.routing_orders()));
}

void EditorController::load(std::size_t index) {
  Editor* e = find(index);
  if (e == nullptr || e->bound.empty()) return;
  const auto record = core_.book->record(e->bound.front());
  if (!record) return;
  const bool stop = record->order_type == static_cast<std::uint8_t>(OrderType::stop);
  const std::pair<const char*, double> values[] = {
      {"PrecoEdit", record->price}, {"PrecoStopEdit", stop ? record->stop_price : 0.0},
      {"QtdEdit", static_cast<double>(record->leaves_quantity)}};
  for (const auto& [name, value] : values) {
    if (const SpinBinding* s = spins_.find(index, name, true)) spins_.show(*s, value);
  }
}

void EditorController::submit(std::size_t index) {
  Editor* e = find(index);
  if (e == nullptr || e->bound.empty()) return;
  const SpinBinding* price_spin = spins_.find(index, "PrecoEdit", true);
  if (price_spin == nullptr) return;
  const double price = spins_.value(*price_spin);
  const SpinBinding* stop_spin = spins_.find(index, "PrecoStopEdit", true);
  const std::optional<double> stop = stop_spin != nullptr ? std::optional(spins_.value(*stop_spin)) : std::nullopt;
  const std::vector<std::int64_t> ids = e->bound;
  const bool confirm = core_.options().switches.confirm_edits;
  dialogs_.confirm_if(confirm, [this, index, ids, price, stop] {
    for (const std::int64_t id : ids) {
      const auto record = core_.book->record(id);
      const bool is_stop = record && record->order_type == static_cast<std::uint8_t>(OrderType::stop);
      core_.book->request_edit(id, price, is_stop ? stop : std::nullopt);
    }
    if (!core_.options().switches.editor_stays_open) close(index);
  });
}

void EditorController::close(std::size_t index) {
  const auto it = std::find_if(editors_.begin(), editors_.end(), [&](const Editor& e) { return e.index == index; });
  if (it == editors_.end()) return;
  const Editor e = *it;
  editors_.erase(it);
  spins_.remove(index, true);
  if (e.panel != 0) panels_.remove_panel(e.panel);
  std::erase(core_.run->forms, e.rendered.form.object);
  core_.run->screen->set_forms(core_.run->rendered.forms_list, core_.run->forms);
  auto& rendered = core_.run->rendered.editors;
  std::erase_if(rendered, [&](const RenderedEditor& r) { return r.form.object == e.rendered.form.object; });
  core_.window_events.push_back(WindowEvent{core_.now(), e.rendered.form.hwnd, u"TOrderEditForm", false});
  core_.run->screen->free_editor(e.rendered);
}

std::vector<EditorView> EditorController::views() const {
  std::vector<EditorView> out;
  for (const Editor& e : editors_) {
    EditorView v;
    v.form = e.rendered.form.hwnd;
    v.profit_ids = e.bound;
    v.button_panel = e.panel;
    if (const SpinBinding* s = spins_.find(e.index, "PrecoEdit", true)) v.price = spins_.value(*s);
    if (const SpinBinding* s = spins_.find(e.index, "PrecoStopEdit", true)) v.stop_price = spins_.value(*s);
    out.push_back(v);
  }
  return out;
}

}  // namespace platform::sim
