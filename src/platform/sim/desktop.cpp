#include "platform/sim/desktop.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

thread_local std::uint32_t last_error = 0;

constexpr HResult CO_E_NOTINITIALIZED = static_cast<HResult>(0x800401F0u);

// One reference to an accessible object of the desktop.
class SimAccessible final : public Accessible {
 public:
  SimAccessible(Desktop& desktop, std::shared_ptr<AccObject> object)
      : desktop_(desktop), object_(std::move(object)), address_(desktop_.acquire_interface_address(object_->id())) {
    desktop_.note_reference(1);
  }
  ~SimAccessible() override {
    desktop_.release_interface_address(object_->id());
    desktop_.note_reference(-1);
  }

  std::uintptr_t identity() const override { return address_; }

  HResult get_acc_name(std::int32_t child_id, std::optional<std::u16string>& name) override {
    desktop_.count_accessible_call();
    const AccProps* p = props(child_id);
    if (p == nullptr) return win::E_INVALIDARG;
    if (p->name_result != 0) return p->name_result;
    name = p->name;
    return win::S_OK;
  }
  HResult get_acc_role(std::int32_t child_id, Variant& role) override {
    desktop_.count_accessible_call();
    const AccProps* p = props(child_id);
    if (p == nullptr) return win::E_INVALIDARG;
    if (p->role_result != 0) return p->role_result;
    role = Variant{};
    role.vt = p->role_not_i4 ? Variant::VT_BSTR : Variant::VT_I4;
    role.i4 = p->role_not_i4 ? 0 : p->role;
    return win::S_OK;
  }
  HResult get_acc_state(std::int32_t child_id, Variant& state) override {
    desktop_.count_accessible_call();
    const AccProps* p = props(child_id);
    if (p == nullptr) return win::E_INVALIDARG;
    if (p->state_result != 0) return p->state_result;
    state = Variant{};
    state.vt = Variant::VT_I4;
    state.i4 = p->state;
    return win::S_OK;
  }
  HResult get_acc_child_count(std::int32_t& count) override {
    desktop_.count_accessible_call();
    if (object_->child_count_result != 0) return object_->child_count_result;
    count = object_->reported_child_count.value_or(static_cast<std::int32_t>(object_->children.size()));
    return win::S_OK;
  }
  HResult acc_do_default_action(std::int32_t child_id) override {
    desktop_.count_accessible_call();
    const AccProps* p = props(child_id);
    if (p == nullptr) return win::E_INVALIDARG;
    desktop_.record_default_action(object_->id(), child_id);
    return p->default_action_result;
  }

  const std::shared_ptr<AccObject>& object() const { return object_; }

 private:
  const AccProps* props(std::int32_t child_id) const {
    return child_id == 0 ? &object_->self : object_->element(child_id);
  }

  Desktop& desktop_;
  std::shared_ptr<AccObject> object_;
  std::uintptr_t address_;
};

class SimDispatch final : public Dispatch {
 public:
  SimDispatch(Desktop& desktop, std::shared_ptr<AccObject> object, bool is_accessible)
      : desktop_(desktop), object_(std::move(object)), is_accessible_(is_accessible) {
    desktop_.acquire_interface_address(object_->id());
    desktop_.note_reference(1);
  }
  ~SimDispatch() override {
    desktop_.release_interface_address(object_->id());
    desktop_.note_reference(-1);
  }

  HResult query_accessible(std::shared_ptr<Accessible>& out) override {
    if (!is_accessible_) return win::E_NOINTERFACE;
    out = std::make_shared<SimAccessible>(desktop_, object_);
    return win::S_OK;
  }

 private:
  Desktop& desktop_;
  std::shared_ptr<AccObject> object_;
  bool is_accessible_;
};

void copy_text(const std::u16string& text, char16_t* buffer, std::size_t capacity, std::size_t& copied) {
  copied = 0;
  if (capacity == 0 || buffer == nullptr) return;
  copied = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), copied * sizeof(char16_t));
  buffer[copied] = u'\0';
}

FileTime to_filetime(std::uint64_t ticks) {
  return FileTime{static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu), static_cast<std::uint32_t>(ticks >> 32)};
}

}  // namespace

Desktop::Desktop() = default;
Desktop::~Desktop() = default;

// ---- scenario ----

Process& Desktop::add_process(Pid pid, std::u16string image_path, std::uint64_t creation_time) {
  std::lock_guard lock(mutex_);
  Process& p = processes_[pid];
  p = Process{};
  p.pid = pid;
  p.image_path = std::move(image_path);
  p.creation_time = creation_time;
  return p;
}

Process& Desktop::process(Pid pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) throw std::out_of_range("no such process");
  return it->second;
}

void Desktop::restart_process(Pid pid, std::uint64_t new_creation_time) {
  std::lock_guard lock(mutex_);
  processes_.at(pid).creation_time = new_creation_time;
}

Hwnd Desktop::add_window(const WindowSpec& desc) {
  std::lock_guard lock(mutex_);
  Window w;
  w.hwnd = next_hwnd_;
  next_hwnd_ += 0x10;
  w.parent = desc.parent;
  w.pid = desc.pid;
  w.thread = desc.thread != 0 ? desc.thread : desc.pid * 4;
  w.class_name = desc.class_name;
  w.text = desc.text;
  w.control_id = desc.control_id;
  w.visible = desc.visible;
  w.rect = desc.rect;
  if (desc.parent != 0) {
    Window* parent = find_window(desc.parent);
    if (parent == nullptr) throw std::invalid_argument("no such parent window");
    parent->children.push_back(w.hwnd);
  } else {
    top_level_.push_back(w.hwnd);
  }
  const Hwnd h = w.hwnd;
  windows_.emplace(h, std::move(w));
  return h;
}

Hwnd Desktop::add_top_level(Pid pid, std::u16string class_name, std::u16string text) {
  WindowSpec desc;
  desc.pid = pid;
  desc.class_name = std::move(class_name);
  desc.text = std::move(text);
  return add_window(desc);
}

Hwnd Desktop::add_child(Hwnd parent, std::u16string class_name, std::u16string text, std::int32_t control_id) {
  WindowSpec desc;
  {
    std::lock_guard lock(mutex_);
    Window* p = find_window(parent);
    if (p == nullptr) throw std::invalid_argument("no such parent window");
    desc.pid = p->pid;
    desc.thread = p->thread;
  }
  desc.parent = parent;
  desc.class_name = std::move(class_name);
  desc.text = std::move(text);
  desc.control_id = control_id;
  return add_window(desc);
}

Window& Desktop::window(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) throw std::out_of_range("no such window");
  return *w;
}

void Desktop::remove_window_locked(Hwnd hwnd) {
  Window* w = find_window(hwnd);
  if (w == nullptr) return;
  const std::vector<Hwnd> children = w->children;
  for (Hwnd c : children) remove_window_locked(c);
  if (w->parent != 0) {
    if (Window* parent = find_window(w->parent))
      std::erase(parent->children, hwnd);
  } else {
    std::erase(top_level_, hwnd);
  }
  if (foreground_ == hwnd) foreground_ = 0;
  windows_.erase(hwnd);
}

void Desktop::destroy_window(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  remove_window_locked(hwnd);
}

void Desktop::bring_to_top(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) return;
  std::vector<Hwnd>& order = w->parent != 0 ? find_window(w->parent)->children : top_level_;
  std::erase(order, hwnd);
  order.insert(order.begin(), hwnd);
}

void Desktop::set_enum_child_fault(EnumChildFault fault) {
  std::lock_guard lock(mutex_);
  enum_child_fault_ = fault;
}

void Desktop::set_com_apartment(ComApartment apartment) {
  std::lock_guard lock(mutex_);
  ComThread& t = com_threads_[std::this_thread::get_id()];
  t.apartment = apartment;
  t.init_count = apartment == ComApartment::none ? 0 : 1;
}

ComApartment Desktop::com_apartment() {
  std::lock_guard lock(mutex_);
  return com_threads_[std::this_thread::get_id()].apartment;
}

void Desktop::fail_co_initialize(std::optional<HResult> result) {
  std::lock_guard lock(mutex_);
  co_initialize_failure_ = result;
}

void Desktop::set_accessibility_interfaces_available(bool available) {
  std::lock_guard lock(mutex_);
  interfaces_available_ = available;
}

void Desktop::set_oleacc_load_error(std::uint32_t error) {
  std::lock_guard lock(mutex_);
  oleacc_load_error_ = error;
}

void Desktop::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  run_due_locked(now_ + duration);
}

void Desktop::schedule(std::chrono::nanoseconds delay, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  scheduled_.push_back(Scheduled{now_ + std::max(delay, std::chrono::nanoseconds{0}), next_sequence_++, std::move(action)});
  // A zero delay runs at once, unless an action is scheduling it.
  if (delay.count() <= 0) run_due_locked(now_);
}

void Desktop::run_due_locked(std::chrono::nanoseconds until) {
  if (running_due_) {
    // An action that sleeps: only the clock moves; the outer walk goes on.
    now_ = std::max(now_, until);
    return;
  }
  running_due_ = true;
  for (;;) {
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(), [](const Scheduled& a, const Scheduled& b) {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    if (next == scheduled_.end() || next->due > until) break;
    now_ = std::max(now_, next->due);
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    try {
      action();
    } catch (...) {
      running_due_ = false;
      throw;
    }
  }
  running_due_ = false;
  now_ = std::max(now_, until);
}

void Desktop::set_dpi_function_available(bool available) {
  std::lock_guard lock(mutex_);
  dpi_function_available_ = available;
}

void Desktop::set_dpi_switch_refused(bool refused) {
  std::lock_guard lock(mutex_);
  dpi_switch_refused_ = refused;
}

void Desktop::set_default_dpi_context(std::int64_t context) {
  std::lock_guard lock(mutex_);
  default_dpi_context_ = context;
}

std::int64_t Desktop::dpi_context() {
  std::lock_guard lock(mutex_);
  const auto it = dpi_contexts_.find(std::this_thread::get_id());
  return it == dpi_contexts_.end() ? default_dpi_context_ : it->second;
}

void Desktop::refuse_attach(ThreadId thread) {
  std::lock_guard lock(mutex_);
  refused_attach_.insert(thread);
}

ThreadId Desktop::thread_id_locked() {
  const auto [it, added] = thread_ids_.try_emplace(std::this_thread::get_id(), 0);
  if (added) it->second = 0x70000000u + static_cast<ThreadId>(thread_ids_.size()) * 4;  // apart from window threads (pid * 4)
  return it->second;
}

void Desktop::log_call_locked(std::string entry) { window_calls_.push_back(std::move(entry)); }

// ---- observations ----

int Desktop::open_handles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

std::vector<std::pair<Hwnd, std::int32_t>> Desktop::show_window_calls() const {
  std::lock_guard lock(mutex_);
  return show_window_calls_;
}

std::vector<Hwnd> Desktop::set_foreground_calls() const {
  std::lock_guard lock(mutex_);
  return set_foreground_calls_;
}

Hwnd Desktop::foreground() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::vector<SentMessage> Desktop::sent_messages() const {
  std::lock_guard lock(mutex_);
  return sent_messages_;
}

std::vector<PostedMessage> Desktop::posted_messages() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<AttachCall> Desktop::attach_calls() const {
  std::lock_guard lock(mutex_);
  return attach_calls_;
}

std::vector<std::string> Desktop::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

std::vector<DefaultAction> Desktop::default_actions() const {
  std::lock_guard lock(mutex_);
  return default_actions_;
}

void Desktop::record_default_action(std::uint64_t object_id, std::int32_t child_id) {
  std::lock_guard lock(mutex_);
  default_actions_.push_back({object_id, child_id});
}

std::chrono::nanoseconds Desktop::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// ---- helpers ----

Window* Desktop::find_window(Hwnd hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

Process* Desktop::process_of_handle(Handle handle, std::uint32_t any_of_access) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    last_error = win::ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if ((it->second.access & any_of_access) == 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto p = processes_.find(it->second.pid);
  if (p == processes_.end()) {
    last_error = win::ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &p->second;
}

void Desktop::collect_descendants(const Window& w, std::vector<Hwnd>& out) {
  for (Hwnd c : w.children) {
    out.push_back(c);
    if (const Window* child = find_window(c)) collect_descendants(*child, out);
  }
}

// ---- user32 ----

Bool Desktop::enum_windows(const WindowCallback& callback) {
  std::vector<Hwnd> order;
  {
    std::lock_guard lock(mutex_);
    order = top_level_;
  }
  for (Hwnd h : order) {
    // Like user32, the enumeration's own last-error survives the callback.
    const std::uint32_t saved = last_error;
    const Bool go_on = callback(h);
    last_error = saved;
    if (go_on == 0) return 0;
  }
  return 1;
}

Bool Desktop::enum_child_windows(Hwnd parent, const WindowCallback& callback) {
  std::vector<Hwnd> order;
  EnumChildFault fault;
  {
    std::lock_guard lock(mutex_);
    fault = enum_child_fault_;
    if (fault.mode == EnumChildFault::Mode::fail) {
      last_error = fault.error;
      return 0;
    }
    Window* w = find_window(parent);
    if (w == nullptr) {
      last_error = win::ERROR_INVALID_WINDOW_HANDLE;
      return 0;
    }
    collect_descendants(*w, order);
  }
  for (Hwnd h : order) {
    bool exists;
    {
      std::lock_guard lock(mutex_);
      exists = find_window(h) != nullptr;
    }
    if (!exists) continue;
    const std::uint32_t saved = last_error;
    const Bool go_on = callback(h);
    last_error = saved;
    if (go_on == 0) break;
  }
  return fault.mode == EnumChildFault::Mode::zero_without_error ? 0 : 1;
}

Bool Desktop::is_window(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  return find_window(hwnd) != nullptr ? 1 : 0;
}

Bool Desktop::is_window_visible(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  for (Window* w = find_window(hwnd); w != nullptr; w = w->parent != 0 ? find_window(w->parent) : nullptr) {
    if (!w->visible) return 0;
    if (w->parent == 0) return 1;
  }
  return 0;
}

ThreadId Desktop::get_window_thread_process_id(Hwnd hwnd, Pid* pid) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (pid != nullptr) *pid = w->pid;
  return w->thread;
}

std::int32_t Desktop::get_window_text_length_w(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  return static_cast<std::int32_t>(w->text.size());
}

std::int32_t Desktop::get_window_text_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    if (buffer != nullptr && max_count > 0) buffer[0] = u'\0';
    return 0;
  }
  std::size_t copied = 0;
  copy_text(w->text, buffer, max_count > 0 ? static_cast<std::size_t>(max_count) : 0, copied);
  return static_cast<std::int32_t>(copied);
}

std::int32_t Desktop::get_class_name_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  std::size_t copied = 0;
  copy_text(w->class_name, buffer, max_count > 0 ? static_cast<std::size_t>(max_count) : 0, copied);
  return static_cast<std::int32_t>(copied);
}

std::int64_t Desktop::send_message_timeout_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam,
                                             std::int64_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                                             std::uint64_t* result) {
  std::lock_guard lock(mutex_);
  sent_messages_.push_back({hwnd, message, flags, timeout_ms});
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  if (w->hung) {
    if ((flags & win::SMTO_ABORTIFHUNG) == 0) now_ += timeout;
    last_error = win::ERROR_TIMEOUT;
    return 0;
  }
  if (w->reply_delay > timeout) {
    now_ += timeout;
    last_error = win::ERROR_TIMEOUT;
    return 0;
  }
  now_ += w->reply_delay;
  std::uint64_t answer = 0;
  if (message == win::WM_GETTEXT) {
    std::size_t copied = 0;
    copy_text(w->text, reinterpret_cast<char16_t*>(lparam), static_cast<std::size_t>(wparam), copied);
    answer = copied;
  } else if (message == win::WM_SETTEXT) {
    w->text = lparam != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lparam)) : std::u16string();
    answer = 1;
  }
  if (w->on_sent) {
    if (const auto handled = w->on_sent(message, wparam, lparam)) answer = *handled;
  }
  if (result != nullptr) *result = answer;
  return 1;
}

Hwnd Desktop::get_parent(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  return w->parent;
}

std::int32_t Desktop::get_dlg_ctrl_id(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  return w->control_id;
}

Bool Desktop::show_window(Hwnd hwnd, std::int32_t command) {
  std::lock_guard lock(mutex_);
  show_window_calls_.emplace_back(hwnd, command);
  Window* w = find_window(hwnd);
  const bool was_visible = w != nullptr && w->visible;
  log_call_locked("ShowWindow(" + std::to_string(hwnd) + "," + std::to_string(command) + ")=" +
                  std::to_string(was_visible ? 1 : 0));
  if (w == nullptr) return 0;
  if (command != 0) w->visible = true;
  if (command == win::SW_MINIMIZE) {
    w->iconic = true;
    if (foreground_ == hwnd) foreground_ = 0;
  } else if (command == win::SW_RESTORE && w->iconic && !w->never_restores) {
    if (w->restore_delay.count() <= 0) {
      w->iconic = false;
    } else {
      scheduled_.push_back(Scheduled{now_ + w->restore_delay, next_sequence_++, [this, hwnd] {
                                       if (Window* later = find_window(hwnd)) later->iconic = false;
                                     }});
    }
  }
  return was_visible ? 1 : 0;
}

Bool Desktop::set_foreground_window(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  set_foreground_calls_.push_back(hwnd);
  Window* w = find_window(hwnd);
  const bool ok = w != nullptr && !w->refuses_foreground;
  log_call_locked("SetForegroundWindow(" + std::to_string(hwnd) + ")=" + (ok ? "1" : "0"));
  if (!ok) return 0;
  foreground_ = hwnd;
  return 1;
}

Bool Desktop::get_window_rect(Hwnd hwnd, Rect* rect) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (rect != nullptr) *rect = w->rect;
  return 1;
}

Hwnd Desktop::hit_test_locked(const std::vector<Hwnd>& z_order, Point point) {
  for (Hwnd h : z_order) {
    const Window* w = find_window(h);
    if (w == nullptr || !w->visible) continue;
    const Rect& r = w->rect;
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom) continue;
    // Children are clipped to their parent: only a point inside it reaches them.
    const Hwnd child = hit_test_locked(w->children, point);
    return child != 0 ? child : h;
  }
  return 0;
}

Hwnd Desktop::window_from_point(Point point) {
  std::lock_guard lock(mutex_);
  return hit_test_locked(top_level_, point);
}

std::int32_t Desktop::enum_props_ex_w(Hwnd hwnd, const PropertyCallback& callback) {
  std::vector<std::pair<std::u16string, std::uint64_t>> named;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> atoms;
  {
    std::lock_guard lock(mutex_);
    Window* w = find_window(hwnd);
    if (w == nullptr) {
      last_error = win::ERROR_INVALID_WINDOW_HANDLE;
      return -1;
    }
    named = w->properties;
    atoms = w->atom_properties;
  }
  // The names live in this copy for the length of the walk, as user32's
  // buffer does for one callback.
  std::int32_t last = -1;
  for (const auto& [name, data] : named) {
    last = callback(hwnd, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name.c_str())), data);
    if (last == 0) return last;
  }
  for (const auto& [atom, data] : atoms) {
    last = callback(hwnd, atom, data);
    if (last == 0) return last;
  }
  return last;
}

Bool Desktop::post_message_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (w->refused_posts.contains(message)) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  const auto dpi = dpi_contexts_.find(std::this_thread::get_id());
  PostedMessage posted{hwnd,   message, wparam, lparam, dpi == dpi_contexts_.end() ? default_dpi_context_ : dpi->second,
                       std::this_thread::get_id(), now_};
  posted_.push_back(posted);
  if (w->on_posted) {
    const auto handler = w->on_posted;  // the handler may change the window
    handler(posted);
  }
  run_due_locked(now_);
  return 1;
}

Bool Desktop::is_iconic(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  const Bool r = w != nullptr && w->iconic ? 1 : 0;
  log_call_locked("IsIconic(" + std::to_string(hwnd) + ")=" + std::to_string(r));
  return r;
}

Hwnd Desktop::get_foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

Bool Desktop::attach_thread_input(ThreadId attach, ThreadId attach_to, Bool do_attach) {
  std::lock_guard lock(mutex_);
  attach_calls_.push_back({attach, attach_to, do_attach});
  const bool ok = attach != attach_to && !refused_attach_.contains(attach) && !refused_attach_.contains(attach_to);
  log_call_locked("AttachThreadInput(" + std::to_string(attach) + "," + std::to_string(attach_to) + "," +
                  std::to_string(do_attach) + ")=" + (ok ? "1" : "0"));
  if (!ok) last_error = win::ERROR_INVALID_PARAMETER;
  return ok ? 1 : 0;
}

Bool Desktop::bring_window_to_top(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  Window* w = find_window(hwnd);
  log_call_locked("BringWindowToTop(" + std::to_string(hwnd) + ")=" + (w != nullptr ? "1" : "0"));
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  std::vector<Hwnd>& order = w->parent != 0 ? find_window(w->parent)->children : top_level_;
  std::erase(order, hwnd);
  order.insert(order.begin(), hwnd);
  return 1;
}

bool Desktop::set_thread_dpi_awareness_context_available() {
  std::lock_guard lock(mutex_);
  return dpi_function_available_;
}

std::int64_t Desktop::set_thread_dpi_awareness_context(std::int64_t context) {
  std::lock_guard lock(mutex_);
  if (!dpi_function_available_) throw std::logic_error("SetThreadDpiAwarenessContext called though absent");
  if (dpi_switch_refused_ || context == 0) {
    last_error = win::ERROR_INVALID_PARAMETER;
    return 0;
  }
  const auto [it, added] = dpi_contexts_.try_emplace(std::this_thread::get_id(), default_dpi_context_);
  const std::int64_t previous = it->second;
  it->second = context;
  return previous;
}

// ---- kernel32 ----

Handle Desktop::open_process(std::uint32_t access, Bool /*inherit*/, Pid pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end() || it->second.exited) {
    last_error = win::ERROR_INVALID_PARAMETER;
    return 0;
  }
  if ((access & ~it->second.allowed_access) != 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  const Handle h = next_handle_;
  next_handle_ += 4;
  handles_[h] = OpenHandle{pid, access};
  ++handles_opened_;
  return h;
}

Bool Desktop::close_handle(Handle handle) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(handle) == 0) {
    ++bad_closes_;
    last_error = win::ERROR_INVALID_HANDLE;
    return 0;
  }
  ++handles_closed_;
  return 1;
}

Bool Desktop::query_full_process_image_name_w(Handle process, std::uint32_t /*flags*/, char16_t* buffer,
                                              std::uint32_t* size) {
  std::lock_guard lock(mutex_);
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  if (p->image_name_fails) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  if (size == nullptr || buffer == nullptr || *size <= p->image_path.size()) {
    last_error = win::ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::size_t copied = 0;
  copy_text(p->image_path, buffer, *size, copied);
  *size = static_cast<std::uint32_t>(copied);
  return 1;
}

Bool Desktop::get_process_times(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel,
                                FileTime* user) {
  std::lock_guard lock(mutex_);
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  if (p->times_fail) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  if (creation) *creation = to_filetime(p->creation_time);
  if (exit) *exit = FileTime{};
  if (kernel) *kernel = FileTime{};
  if (user) *user = FileTime{};
  return 1;
}

Bool Desktop::read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                                  std::uint64_t* bytes_read) {
  std::lock_guard lock(mutex_);
  if (bytes_read != nullptr) *bytes_read = 0;
  Process* p = process_of_handle(process, win::PROCESS_VM_READ);
  if (p == nullptr) return 0;
  if (!p->memory.read(address, std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), size))) {
    last_error = win::ERROR_PARTIAL_COPY;
    return 0;
  }
  if (bytes_read != nullptr) *bytes_read = size;
  return 1;
}

Bool Desktop::write_process_memory(Handle process, Address address, const void* buffer, std::uint64_t size,
                                   std::uint64_t* bytes_written) {
  std::lock_guard lock(mutex_);
  if (bytes_written != nullptr) *bytes_written = 0;
  Process* p = process_of_handle(process, win::PROCESS_VM_WRITE);
  if (p == nullptr) return 0;
  if ((handles_.at(process).access & win::PROCESS_VM_OPERATION) == 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  if (p->writes_fail) {
    last_error = win::ERROR_NOACCESS;
    return 0;
  }
  // Like Windows, a range that is not wholly mapped is not written at all.
  std::vector<std::uint8_t> probe(size);
  if (!p->memory.read(address, probe)) {
    last_error = win::ERROR_PARTIAL_COPY;
    return 0;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const std::uint64_t count = p->short_write ? std::min(*p->short_write, size) : size;
  p->memory.write(address, std::span<const std::uint8_t>(bytes, count));
  ++memory_writes_;
  if (bytes_written != nullptr) *bytes_written = count;
  return 1;
}

ThreadId Desktop::get_current_thread_id() {
  std::lock_guard lock(mutex_);
  return thread_id_locked();
}

std::uint64_t Desktop::virtual_query_ex(Handle process, Address address, MemoryBasicInformation* info) {
  std::lock_guard lock(mutex_);
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  const auto found = p->memory.query(address);
  if (!found) {
    last_error = win::ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (info != nullptr) *info = *found;
  return 48;  // sizeof(MEMORY_BASIC_INFORMATION) on x64
}

std::uint32_t Desktop::get_last_error() { return last_error; }
void Desktop::set_last_error(std::uint32_t code) { last_error = code; }

// ---- ole32 ----

HResult Desktop::co_initialize_ex(std::uint32_t coinit) {
  std::lock_guard lock(mutex_);
  if (co_initialize_failure_) return *co_initialize_failure_;
  ComThread& t = com_threads_[std::this_thread::get_id()];
  const ComApartment wanted =
      (coinit & win::COINIT_APARTMENTTHREADED) != 0 ? ComApartment::sta : ComApartment::mta;
  if (t.apartment == ComApartment::none) {
    t.apartment = wanted;
    t.init_count = 1;
    return win::S_OK;
  }
  if (t.apartment != wanted) return win::RPC_E_CHANGED_MODE;
  ++t.init_count;
  return win::S_FALSE;
}

void Desktop::co_uninitialize() {
  std::lock_guard lock(mutex_);
  ++co_uninitialize_calls_;
  ComThread& t = com_threads_[std::this_thread::get_id()];
  if (t.init_count == 0) {
    ++unbalanced_uninitialize_;
    return;
  }
  if (--t.init_count == 0) t.apartment = ComApartment::none;
}

// ---- oleacc ----

bool Desktop::accessibility_interfaces_available() {
  std::lock_guard lock(mutex_);
  return interfaces_available_;
}

std::uint32_t Desktop::load_oleacc() {
  std::lock_guard lock(mutex_);
  return oleacc_load_error_;
}

HResult Desktop::accessible_object_from_window(Hwnd hwnd, std::uint32_t object_id,
                                               std::shared_ptr<Accessible>& out) {
  std::shared_ptr<AccObject> root;
  {
    std::lock_guard lock(mutex_);
    ++accessible_calls_;
    if (com_threads_[std::this_thread::get_id()].apartment == ComApartment::none) return CO_E_NOTINITIALIZED;
    Window* w = find_window(hwnd);
    if (w == nullptr) return win::E_INVALIDARG;
    if (object_id != win::OBJID_CLIENT) return win::E_INVALIDARG;
    if (w->accessible_result != 0) return w->accessible_result;
    root = w->accessible;
  }
  // A window without a tree answers S_OK with a null object.
  out = root ? std::make_shared<SimAccessible>(*this, std::move(root)) : nullptr;
  return win::S_OK;
}

std::uintptr_t Desktop::acquire_interface_address(std::uint64_t object_id) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = interface_addresses_.try_emplace(object_id, 0, 0);
  if (fresh) {
    if (free_interface_addresses_.empty()) {
      it->second.first = next_interface_address_;
      next_interface_address_ += 0x40;
    } else {
      it->second.first = *free_interface_addresses_.begin();
      free_interface_addresses_.erase(free_interface_addresses_.begin());
    }
  }
  ++it->second.second;
  return it->second.first;
}

void Desktop::release_interface_address(std::uint64_t object_id) {
  std::lock_guard lock(mutex_);
  const auto it = interface_addresses_.find(object_id);
  if (it == interface_addresses_.end()) return;
  if (--it->second.second == 0) {
    free_interface_addresses_.insert(it->second.first);
    interface_addresses_.erase(it);
  }
}

HResult Desktop::accessible_children(Accessible& container, std::int32_t start, std::int32_t count,
                                     std::vector<Variant>& children, std::int32_t& obtained) {
  ++accessible_calls_;
  obtained = 0;
  auto* sim = dynamic_cast<SimAccessible*>(&container);
  if (sim == nullptr || count < 0 || start < 0) return win::E_INVALIDARG;
  const AccObject& object = *sim->object();
  children.assign(static_cast<std::size_t>(count), Variant{});
  if (object.children_result && *object.children_result != win::S_OK && *object.children_result != win::S_FALSE)
    return *object.children_result;
  std::int32_t limit = count;
  if (object.obtained_limit) limit = std::min(limit, *object.obtained_limit);
  for (std::size_t i = static_cast<std::size_t>(start); i < object.children.size() && obtained < limit; ++i) {
    const AccChild& c = object.children[i];
    Variant& v = children[static_cast<std::size_t>(obtained)];
    switch (c.kind) {
      case AccChild::Kind::element:
        v.vt = Variant::VT_I4;
        v.i4 = c.child_id;
        break;
      case AccChild::Kind::object:
        v.vt = Variant::VT_DISPATCH;
        v.dispatch = std::make_shared<SimDispatch>(*this, c.object, !c.query_interface_fails);
        break;
      case AccChild::Kind::other:
        v.vt = c.vt;
        break;
    }
    ++obtained;
  }
  if (object.children_result) return *object.children_result;
  return obtained == count ? win::S_OK : win::S_FALSE;
}

// ---- time ----

std::chrono::nanoseconds Desktop::monotonic_now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void Desktop::sleep(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  if (duration.count() > 0) run_due_locked(now_ + duration);
}

}  // namespace platform::sim
