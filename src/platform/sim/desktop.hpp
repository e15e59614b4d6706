#pragma once
// The simulated Windows desktop: processes, windows in Z-order, process
// handles, COM apartments per thread, accessibility trees and a virtual
// clock, behind the same interface as the real backend. Faults are switches
// on its records. Tests install it with platform::ScopedApi.
//
// Thread-safe: the core may call it from pool threads. Callbacks of the
// window enumerations run without the lock held, so they may call back in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/accessibility.hpp"
#include "platform/sim/address_space.hpp"
#include "platform/win_api.hpp"

namespace platform::sim {

struct Process {
  Pid pid = 0;
  std::u16string image_path;
  std::uint64_t creation_time = 0;  // FILETIME ticks
  bool exited = false;
  // OpenProcess is refused for any access bit outside this mask.
  std::uint32_t allowed_access = 0xFFFFFFFFu;
  bool image_name_fails = false;
  bool times_fail = false;
  AddressSpace memory;
};

struct Window {
  Hwnd hwnd = 0;
  Hwnd parent = 0;  // 0: top-level
  Pid pid = 0;
  ThreadId thread = 0;
  std::u16string class_name;
  std::u16string text;
  std::int32_t control_id = 0;
  bool visible = true;  // its own visible style
  // Its thread does not answer messages; with SMTO_ABORTIFHUNG a send
  // returns at once, otherwise after its time-out.
  bool hung = false;
  // How long its thread takes to answer a sent message.
  std::chrono::nanoseconds reply_delay{0};
  bool refuses_foreground = false;
  // Screen coordinates (children too); an empty rectangle is never hit.
  Rect rect;
  // Properties named by a string, and by an atom (1..65535).
  std::vector<std::pair<std::u16string, std::uint64_t>> properties;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> atom_properties;
  // The client accessible object (none: S_OK with a null object), or the
  // failure AccessibleObjectFromWindow reports.
  std::shared_ptr<AccObject> accessible;
  HResult accessible_result = 0;
  std::vector<Hwnd> children;  // Z-order, top first
};

struct WindowSpec {
  Pid pid = 0;
  std::u16string class_name;
  std::u16string text;
  Hwnd parent = 0;
  std::int32_t control_id = 0;
  bool visible = true;
  ThreadId thread = 0;  // 0: the process's main thread (pid * 4)
  Rect rect;            // screen coordinates
};

struct SentMessage {
  Hwnd hwnd;
  std::uint32_t message;
  std::uint32_t flags;
  std::uint32_t timeout_ms;
};

struct DefaultAction {
  std::uint64_t object_id;
  std::int32_t child_id;
};

enum class ComApartment { none, sta, mta };

// How EnumChildWindows ends: normally (TRUE), with 0 and the last-error value
// left as it was, or with 0 and a last-error code before any callback.
struct EnumChildFault {
  enum class Mode { none, zero_without_error, fail } mode = Mode::none;
  std::uint32_t error = 0;
};

class Desktop : public WinApi {
 public:
  Desktop();
  ~Desktop() override;

  // ---- scenario ----
  Process& add_process(Pid pid, std::u16string image_path, std::uint64_t creation_time);
  Process& process(Pid pid);
  // A new process run under the same pid.
  void restart_process(Pid pid, std::uint64_t new_creation_time);
  // Top-level windows go below the existing ones, children after their
  // siblings.
  Hwnd add_window(const WindowSpec& spec);
  Hwnd add_top_level(Pid pid, std::u16string class_name, std::u16string text);
  // A child of the parent's process and thread.
  Hwnd add_child(Hwnd parent, std::u16string class_name, std::u16string text = {}, std::int32_t control_id = 0);
  Window& window(Hwnd hwnd);
  void destroy_window(Hwnd hwnd);  // with its descendants
  void bring_to_top(Hwnd hwnd);
  void set_enum_child_fault(EnumChildFault fault);

  void set_com_apartment(ComApartment apartment);  // of the calling thread
  ComApartment com_apartment();                    // of the calling thread
  void fail_co_initialize(std::optional<HResult> result);
  void set_accessibility_interfaces_available(bool available);
  void set_oleacc_load_error(std::uint32_t error);

  void advance(std::chrono::nanoseconds duration);

  // ---- observations ----
  int handles_opened() const { return handles_opened_; }
  int handles_closed() const { return handles_closed_; }
  int open_handles() const;
  int bad_closes() const { return bad_closes_; }  // CloseHandle of a handle not open
  std::vector<std::pair<Hwnd, std::int32_t>> show_window_calls() const;
  std::vector<Hwnd> set_foreground_calls() const;
  Hwnd foreground() const;
  std::vector<SentMessage> sent_messages() const;
  int co_uninitialize_calls() const { return co_uninitialize_calls_; }
  int unbalanced_co_uninitialize_calls() const { return unbalanced_uninitialize_; }
  std::vector<DefaultAction> default_actions() const;
  int accessible_calls() const { return accessible_calls_; }
  // IAccessible and IDispatch references handed out and not yet released.
  int live_com_references() const { return live_refs_.load(); }
  std::chrono::nanoseconds now() const;

  // ---- WinApi ----
  Bool enum_windows(const WindowCallback& callback) override;
  Bool enum_child_windows(Hwnd parent, const WindowCallback& callback) override;
  Bool is_window(Hwnd hwnd) override;
  Bool is_window_visible(Hwnd hwnd) override;
  ThreadId get_window_thread_process_id(Hwnd hwnd, Pid* pid) override;
  std::int32_t get_window_text_length_w(Hwnd hwnd) override;
  std::int32_t get_window_text_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) override;
  std::int32_t get_class_name_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) override;
  std::int64_t send_message_timeout_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam,
                                      std::uint32_t flags, std::uint32_t timeout_ms,
                                      std::uint64_t* result) override;
  Hwnd get_parent(Hwnd hwnd) override;
  std::int32_t get_dlg_ctrl_id(Hwnd hwnd) override;
  Bool show_window(Hwnd hwnd, std::int32_t command) override;
  Bool set_foreground_window(Hwnd hwnd) override;
  Bool get_window_rect(Hwnd hwnd, Rect* rect) override;
  Hwnd window_from_point(Point point) override;
  std::int32_t enum_props_ex_w(Hwnd hwnd, const PropertyCallback& callback) override;

  Handle open_process(std::uint32_t access, Bool inherit, Pid pid) override;
  Bool close_handle(Handle handle) override;
  Bool query_full_process_image_name_w(Handle process, std::uint32_t flags, char16_t* buffer,
                                       std::uint32_t* size) override;
  Bool get_process_times(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel,
                         FileTime* user) override;
  Bool read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                           std::uint64_t* bytes_read) override;
  std::uint64_t virtual_query_ex(Handle process, Address address, MemoryBasicInformation* info) override;
  std::uint32_t get_last_error() override;
  void set_last_error(std::uint32_t code) override;

  HResult co_initialize_ex(std::uint32_t coinit) override;
  void co_uninitialize() override;

  bool accessibility_interfaces_available() override;
  std::uint32_t load_oleacc() override;
  HResult accessible_object_from_window(Hwnd hwnd, std::uint32_t object_id,
                                        std::shared_ptr<Accessible>& out) override;
  HResult accessible_children(Accessible& container, std::int32_t start, std::int32_t count,
                              std::vector<Variant>& children, std::int32_t& obtained) override;

  std::chrono::nanoseconds monotonic_now() override;
  void sleep(std::chrono::nanoseconds duration) override;

  // Used by the accessible objects it hands out.
  void note_reference(int delta) { live_refs_ += delta; }
  void record_default_action(std::uint64_t object_id, std::int32_t child_id);
  void count_accessible_call() { ++accessible_calls_; }

 private:
  struct OpenHandle {
    Pid pid;
    std::uint32_t access;
  };
  struct ComThread {
    ComApartment apartment = ComApartment::none;
    int init_count = 0;
  };

  Window* find_window(Hwnd hwnd);
  Process* process_of_handle(Handle handle, std::uint32_t any_of_access);
  void collect_descendants(const Window& w, std::vector<Hwnd>& out);
  void remove_window_locked(Hwnd hwnd);
  Hwnd hit_test_locked(const std::vector<Hwnd>& z_order, Point point);

  mutable std::mutex mutex_;
  std::map<Pid, Process> processes_;
  std::map<Hwnd, Window> windows_;
  std::vector<Hwnd> top_level_;  // Z-order, top first
  Hwnd next_hwnd_ = 0x10010;
  std::map<Handle, OpenHandle> handles_;
  Handle next_handle_ = 0x100;
  int handles_opened_ = 0;
  int handles_closed_ = 0;
  int bad_closes_ = 0;
  EnumChildFault enum_child_fault_;
  std::vector<std::pair<Hwnd, std::int32_t>> show_window_calls_;
  std::vector<Hwnd> set_foreground_calls_;
  Hwnd foreground_ = 0;
  std::vector<SentMessage> sent_messages_;
  std::map<std::thread::id, ComThread> com_threads_;
  std::optional<HResult> co_initialize_failure_;
  int co_uninitialize_calls_ = 0;
  int unbalanced_uninitialize_ = 0;
  bool interfaces_available_ = true;
  std::uint32_t oleacc_load_error_ = 0;
  std::vector<DefaultAction> default_actions_;
  std::atomic<int> accessible_calls_{0};
  std::atomic<int> live_refs_{0};
  std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
};

}  // namespace platform::sim
