// ole32 and oleacc: COM apartments per thread, and the accessible objects
// of windows. An accessible object answers on its window's UI thread, so a
// call into a hung thread waits until it wakes (a COM call has no time-out).
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/desktop/internal.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

constexpr HResult CO_E_NOTINITIALIZED = static_cast<HResult>(0x800401F0u);

// One reference to an accessible object of the desktop.
class SimAccessible final : public Accessible {
 public:
  SimAccessible(Desktop& desktop, std::shared_ptr<AccObject> object, ThreadId thread)
      : desktop_(desktop),
        object_(std::move(object)),
        thread_(thread),
        address_(desktop_.acquire_interface_address(object_->id())) {
    desktop_.note_reference(1);
  }
  ~SimAccessible() override {
    desktop_.release_interface_address(object_->id());
    desktop_.note_reference(-1);
  }

  std::uintptr_t identity() const override { return address_; }

  HResult get_acc_name(std::int32_t child_id, std::optional<std::u16string>& name) override {
    return answer("IAccessible::get_accName", child_id, [&](const AccProps& p) {
      if (p.name_result != 0) return p.name_result;
      name = p.name;
      return win::S_OK;
    });
  }
  HResult get_acc_role(std::int32_t child_id, Variant& role) override {
    return answer("IAccessible::get_accRole", child_id, [&](const AccProps& p) {
      if (p.role_result != 0) return p.role_result;
      role = Variant{};
      role.vt = p.role_not_i4 ? Variant::VT_BSTR : Variant::VT_I4;
      role.i4 = p.role_not_i4 ? 0 : p.role;
      return win::S_OK;
    });
  }
  HResult get_acc_state(std::int32_t child_id, Variant& state) override {
    return answer("IAccessible::get_accState", child_id, [&](const AccProps& p) {
      if (p.state_result != 0) return p.state_result;
      state = Variant{};
      state.vt = Variant::VT_I4;
      state.i4 = p.state;
      return win::S_OK;
    });
  }
  HResult get_acc_child_count(std::int32_t& count) override {
    HResult hr = win::S_OK;
    desktop_.call_into(thread_, "IAccessible::get_accChildCount", [&] {
      desktop_.count_accessible_call();
      if (object_->child_count_result != 0) {
        hr = object_->child_count_result;
        return;
      }
      count = object_->reported_child_count.value_or(static_cast<std::int32_t>(object_->children.size()));
    });
    return hr;
  }
  HResult acc_do_default_action(std::int32_t child_id) override {
    return answer("IAccessible::accDoDefaultAction", child_id, [&](const AccProps& p) {
      desktop_.record_default_action(object_->id(), child_id);
      if (p.default_action_result >= 0 && object_->on_default_action) object_->on_default_action(child_id);
      return p.default_action_result;
    });
  }

  const std::shared_ptr<AccObject>& object() const { return object_; }
  ThreadId thread() const { return thread_; }

 private:
  template <class Answer>
  HResult answer(const char* what, std::int32_t child_id, Answer&& a) {
    HResult hr = win::E_INVALIDARG;
    desktop_.call_into(thread_, what, [&] {
      desktop_.count_accessible_call();
      const AccProps* p = child_id == 0 ? &object_->self : object_->element(child_id);
      if (p != nullptr) hr = a(*p);
    });
    return hr;
  }

  Desktop& desktop_;
  std::shared_ptr<AccObject> object_;
  ThreadId thread_;
  std::uintptr_t address_;
};

class SimDispatch final : public Dispatch {
 public:
  SimDispatch(Desktop& desktop, std::shared_ptr<AccObject> object, ThreadId thread, bool is_accessible)
      : desktop_(desktop), object_(std::move(object)), thread_(thread), is_accessible_(is_accessible) {
    desktop_.acquire_interface_address(object_->id());
    desktop_.note_reference(1);
  }
  ~SimDispatch() override {
    desktop_.release_interface_address(object_->id());
    desktop_.note_reference(-1);
  }

  HResult query_accessible(std::shared_ptr<Accessible>& out) override {
    if (!is_accessible_) return win::E_NOINTERFACE;
    out = std::make_shared<SimAccessible>(desktop_, object_, thread_);
    return win::S_OK;
  }

 private:
  Desktop& desktop_;
  std::shared_ptr<AccObject> object_;
  ThreadId thread_;
  bool is_accessible_;
};

CallInfo com_call(Call call) {
  CallInfo info;
  info.call = call;
  return info;
}

}  // namespace

// ---- ole32 ----

HResult Desktop::co_initialize_ex(std::uint32_t coinit) {
  actor("CoInitializeEx");
  const ThreadId thread = context_thread();
  CallInfo info = com_call(Call::co_initialize);
  info.thread = thread;
  if (const auto code = failure(info, static_cast<std::uint32_t>(win::E_FAIL))) return static_cast<HResult>(*code);
  ComThread& t = com_threads_[thread];
  const ComApartment wanted = (coinit & win::COINIT_APARTMENTTHREADED) != 0 ? ComApartment::sta : ComApartment::mta;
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
  actor("CoUninitialize");
  ++co_uninitialize_calls_;
  ComThread& t = com_threads_[context_thread()];
  if (t.init_count == 0) {
    ++unbalanced_uninitialize_;
    return;
  }
  if (--t.init_count == 0) t.apartment = ComApartment::none;
}

// ---- oleacc ----

bool Desktop::accessibility_interfaces_available() {
  actor("accessibility interfaces");
  return !failure(com_call(Call::accessibility_interfaces));
}

std::uint32_t Desktop::load_oleacc() {
  actor("LoadLibrary(oleacc)");
  return failure(com_call(Call::load_oleacc), win::ERROR_MOD_NOT_FOUND).value_or(0);
}

HResult Desktop::accessible_object_from_window(Hwnd hwnd, std::uint32_t object_id,
                                               std::shared_ptr<Accessible>& out) {
  actor("AccessibleObjectFromWindow");
  ++accessible_calls_;
  if (com_threads_[context_thread()].apartment == ComApartment::none) return CO_E_NOTINITIALIZED;
  Window* w = find_window(hwnd);
  if (w == nullptr) return win::E_INVALIDARG;
  if (object_id != win::OBJID_CLIENT) return win::E_INVALIDARG;
  if (const auto code = failure(call_info(Call::accessible_object_from_window, *w), static_cast<std::uint32_t>(win::E_FAIL)))
    return static_cast<HResult>(*code);
  // WM_GETOBJECT, answered by the window's thread.
  const ThreadId thread = w->thread;
  std::shared_ptr<AccObject> root;
  bool gone = false;
  call_into(thread, "AccessibleObjectFromWindow", [&] {
    const Window* now = find_window(hwnd);
    gone = now == nullptr;
    if (now != nullptr) root = now->accessible;
  });
  if (gone) return win::E_INVALIDARG;
  // A window without a tree answers S_OK with a null object.
  out = root ? std::make_shared<SimAccessible>(*this, std::move(root), thread) : nullptr;
  return win::S_OK;
}

std::uintptr_t Desktop::acquire_interface_address(std::uint64_t object_id) {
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
  const auto it = interface_addresses_.find(object_id);
  if (it == interface_addresses_.end()) return;
  if (--it->second.second == 0) {
    free_interface_addresses_.insert(it->second.first);
    interface_addresses_.erase(it);
  }
}

void Desktop::record_default_action(std::uint64_t object_id, std::int32_t child_id) {
  default_actions_.push_back({object_id, child_id});
}

HResult Desktop::accessible_children(Accessible& container, std::int32_t start, std::int32_t count,
                                     std::vector<Variant>& children, std::int32_t& obtained) {
  actor("AccessibleChildren");
  ++accessible_calls_;
  obtained = 0;
  auto* sim = dynamic_cast<SimAccessible*>(&container);
  if (sim == nullptr || count < 0 || start < 0) return win::E_INVALIDARG;
  HResult hr = win::S_OK;
  call_into(sim->thread(), "AccessibleChildren", [&] {
    const AccObject& object = *sim->object();
    children.assign(static_cast<std::size_t>(count), Variant{});
    if (object.children_result && *object.children_result != win::S_OK && *object.children_result != win::S_FALSE) {
      hr = *object.children_result;
      return;
    }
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
          v.dispatch = std::make_shared<SimDispatch>(*this, c.object, sim->thread(), !c.query_interface_fails);
          break;
        case AccChild::Kind::other:
          v.vt = c.vt;
          break;
      }
      ++obtained;
    }
    if (object.children_result) {
      hr = *object.children_result;
    } else {
      hr = obtained == count ? win::S_OK : win::S_FALSE;
    }
  });
  return hr;
}

}  // namespace platform::sim
