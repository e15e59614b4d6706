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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // WriteProcessMemory fails; or succeeds but reports this many bytes.
  bool writes_fail = false;
  std::optional<std::uint64_t> short_write;
  AddressSpace memory;
};

// A message posted to a window, as its thread will see it, with the DPI
// awareness context the posting thread had and the virtual time of the post.
struct PostedMessage {
  Hwnd hwnd = 0;
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::int64_t poster_dpi_context = 0;
  std::thread::id poster;
  std::chrono::nanoseconds at{0};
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
  // Minimized; SW_RESTORE brings it back after restore_delay, or never.
  bool iconic = false;
  std::chrono::nanoseconds restore_delay{0};
  bool never_restores = false;
  // PostMessageW fails for these messages.
  std::set<std::uint32_t> refused_posts;
  // The window's message handling: a posted message is handed over at once,
  // under the desktop's lock (the handler schedules its own latency); a sent
  // one gets the handler's answer (none: the default handling's).
  std::function<void(const PostedMessage&)> on_posted;
  std::function<std::optional<std::uint64_t>(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam)>
      on_sent;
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

struct AttachCall {
  ThreadId from;
  ThreadId to;
  Bool attach;
};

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
  Hwnd add_window(const WindowSpec& desc);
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
  // Runs `action` on the virtual clock once `delay` has passed: during the
  // sleep or advance that passes it, on that caller's thread, under the
  // desktop's lock (so the action may change process memory and windows).
  void schedule(std::chrono::nanoseconds delay, std::function<void()> action);

  // SetThreadDpiAwarenessContext: whether user32 has it, whether it refuses
  // (returns null), and the context threads start in.
  void set_dpi_function_available(bool available);
  void set_dpi_switch_refused(bool refused);
  void set_default_dpi_context(std::int64_t context);
  std::int64_t dpi_context();  // of the calling thread
  // AttachThreadInput to or from this thread fails.
  void refuse_attach(ThreadId thread);

  // ---- observations ----
  int handles_opened() const { return handles_opened_; }
  int handles_closed() const { return handles_closed_; }
  int open_handles() const;
  int bad_closes() const { return bad_closes_; }  // CloseHandle of a handle not open
  std::vector<std::pair<Hwnd, std::int32_t>> show_window_calls() const;
  std::vector<Hwnd> set_foreground_calls() const;
  Hwnd foreground() const;
  std::vector<SentMessage> sent_messages() const;
  std::vector<PostedMessage> posted_messages() const;
  std::vector<AttachCall> attach_calls() const;
  // ShowWindow, SetForegroundWindow, BringWindowToTop, AttachThreadInput and
  // IsIconic calls, in order, as "Name(args)=result".
  std::vector<std::string> window_calls() const;
  int memory_writes() const { return memory_writes_; }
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
  Bool post_message_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override;
  Bool is_iconic(Hwnd hwnd) override;
  Hwnd get_foreground_window() override;
  Bool attach_thread_input(ThreadId attach, ThreadId attach_to, Bool do_attach) override;
  Bool bring_window_to_top(Hwnd hwnd) override;
  bool set_thread_dpi_awareness_context_available() override;
  std::int64_t set_thread_dpi_awareness_context(std::int64_t context) override;

  Handle open_process(std::uint32_t access, Bool inherit, Pid pid) override;
  Bool close_handle(Handle handle) override;
  Bool query_full_process_image_name_w(Handle process, std::uint32_t flags, char16_t* buffer,
                                       std::uint32_t* size) override;
  Bool get_process_times(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel,
                         FileTime* user) override;
  Bool read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                           std::uint64_t* bytes_read) override;
  Bool write_process_memory(Handle process, Address address, const void* buffer, std::uint64_t size,
                            std::uint64_t* bytes_written) override;
  ThreadId get_current_thread_id() override;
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
  // Interface pointer values as COM gives them: one per object while any
  // reference to it is held, free for another object once the last one is
  // released (as a freed proxy's address is).
  std::uintptr_t acquire_interface_address(std::uint64_t object_id);
  void release_interface_address(std::uint64_t object_id);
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
  // Runs the scheduled actions due by `until`, moving the clock to each.
  void run_due_locked(std::chrono::nanoseconds until);
  ThreadId thread_id_locked();
  void log_call_locked(std::string entry);

  struct Scheduled {
    std::chrono::nanoseconds due;
    std::uint64_t sequence;
    std::function<void()> action;
  };

  // Recursive: scheduled actions and window handlers run under it and may
  // call back into the desktop.
  mutable std::recursive_mutex mutex_;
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
  std::map<std::uint64_t, std::pair<std::uintptr_t, int>> interface_addresses_;  // object -> (address, references)
  std::set<std::uintptr_t> free_interface_addresses_;
  std::uintptr_t next_interface_address_ = 0x1d0000;
  std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
  std::vector<Scheduled> scheduled_;
  std::uint64_t next_sequence_ = 0;
  bool running_due_ = false;
  std::vector<PostedMessage> posted_;
  std::vector<AttachCall> attach_calls_;
  std::vector<std::string> window_calls_;
  std::set<ThreadId> refused_attach_;
  std::map<std::thread::id, ThreadId> thread_ids_;
  std::map<std::thread::id, std::int64_t> dpi_contexts_;
  std::int64_t default_dpi_context_ = -4;  // per-monitor aware (v2), as a DPI-aware program starts
  bool dpi_function_available_ = true;
  bool dpi_switch_refused_ = false;
  int memory_writes_ = 0;
};

}  // namespace platform::sim
