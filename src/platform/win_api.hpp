#pragma once
// The one interface to the Windows functions the core calls. Each method keeps
// the Windows function's own semantics: handles, window handles, pids and
// addresses are plain integers, BOOL results are ints (0 is FALSE), HRESULTs
// are signed 32-bit, text buffers are UTF-16 with their size in units, and the
// last-error value of a call is kept for the caller (get_last_error).
//
// Core code reaches the installed backend through platform::api(). On Windows
// that is the real one (win32/) unless a test installs another; elsewhere a
// backend (the simulated desktop) must be installed with ScopedApi.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Bool = std::int32_t;      // BOOL
using HResult = std::int32_t;   // HRESULT
using Hwnd = std::uint64_t;     // HWND, 0 is null
using Handle = std::uint64_t;   // HANDLE, 0 is null
using Pid = std::uint32_t;      // DWORD process id
using ThreadId = std::uint32_t; // DWORD thread id
using Address = std::uint64_t;  // address in another process

// A window enumeration callback: BOOL (HWND); returning 0 stops the walk.
using WindowCallback = std::function<Bool(Hwnd)>;

// RECT and POINT: signed 32-bit screen coordinates.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A property enumeration callback (PROPENUMPROCEXW without its LPARAM):
// int (HWND, name, data). `name` is the pointer-sized value Windows passes:
// the address of a NUL-terminated UTF-16 string in this process, valid for
// the call only, or an atom (65535 or less). Returning 0 stops the walk.
using PropertyCallback = std::function<std::int32_t(Hwnd, std::uint64_t name, Handle data)>;

struct FileTime {
  std::uint32_t low_date_time = 0;
  std::uint32_t high_date_time = 0;
};

// MEMORY_BASIC_INFORMATION, 64-bit layout, fields in their Windows order.
struct MemoryBasicInformation {
  Address base_address = 0;
  Address allocation_base = 0;
  std::uint32_t allocation_protect = 0;
  std::uint16_t partition_id = 0;
  std::uint64_t region_size = 0;
  std::uint32_t state = 0;
  std::uint32_t protect = 0;
  std::uint32_t type = 0;
};

// ---- Accessibility (oleacc / IAccessible) ----

class Accessible;

// An IDispatch found in a children array; it may or may not be an IAccessible.
class Dispatch {
 public:
  virtual ~Dispatch() = default;
  // QueryInterface for IAccessible. On success `out` holds a new reference.
  virtual HResult query_accessible(std::shared_ptr<Accessible>& out) = 0;
};

// A VARIANT as far as the accessibility calls use it. Only VT_I4 and
// VT_DISPATCH carry a value here; other kinds keep their type tag only.
struct Variant {
  static constexpr std::uint16_t VT_EMPTY = 0;
  static constexpr std::uint16_t VT_I4 = 3;
  static constexpr std::uint16_t VT_BSTR = 8;
  static constexpr std::uint16_t VT_DISPATCH = 9;

  std::uint16_t vt = VT_EMPTY;
  std::int32_t i4 = 0;
  std::shared_ptr<Dispatch> dispatch;
};

// One IAccessible reference; destroying the object releases it.
class Accessible {
 public:
  virtual ~Accessible() = default;
  // The interface pointer value, which tells objects apart.
  virtual std::uintptr_t identity() const = 0;
  // get_accName; `name` is none for a null BSTR.
  virtual HResult get_acc_name(std::int32_t child_id, std::optional<std::u16string>& name) = 0;
  virtual HResult get_acc_role(std::int32_t child_id, Variant& role) = 0;
  virtual HResult get_acc_state(std::int32_t child_id, Variant& state) = 0;
  virtual HResult get_acc_child_count(std::int32_t& count) = 0;
  virtual HResult acc_do_default_action(std::int32_t child_id) = 0;
};

// ---- The Windows functions ----

class WinApi {
 public:
  virtual ~WinApi() = default;

  // user32
  virtual Bool enum_windows(const WindowCallback& callback) = 0;
  virtual Bool enum_child_windows(Hwnd parent, const WindowCallback& callback) = 0;
  virtual Bool is_window(Hwnd hwnd) = 0;
  virtual Bool is_window_visible(Hwnd hwnd) = 0;
  // Returns the thread id; the pid goes to *pid (which may be null). 0 when
  // the window does not exist, and *pid is then left 0.
  virtual ThreadId get_window_thread_process_id(Hwnd hwnd, Pid* pid) = 0;
  virtual std::int32_t get_window_text_length_w(Hwnd hwnd) = 0;
  virtual std::int32_t get_window_text_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) = 0;
  virtual std::int32_t get_class_name_w(Hwnd hwnd, char16_t* buffer, std::int32_t max_count) = 0;
  // For WM_GETTEXT, lparam is the address of a char16_t buffer in this
  // process. The result is non-zero when the message was answered in time.
  virtual std::int64_t send_message_timeout_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam,
                                              std::int64_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                                              std::uint64_t* result) = 0;
  virtual Hwnd get_parent(Hwnd hwnd) = 0;
  virtual std::int32_t get_dlg_ctrl_id(Hwnd hwnd) = 0;
  virtual Bool show_window(Hwnd hwnd, std::int32_t command) = 0;
  virtual Bool set_foreground_window(Hwnd hwnd) = 0;
  // The window's rectangle in screen coordinates; 0 on failure.
  virtual Bool get_window_rect(Hwnd hwnd, Rect* rect) = 0;
  // The deepest visible window under the screen point, 0 when none.
  virtual Hwnd window_from_point(Point point) = 0;
  // Calls back once per property of the window; the last callback's result,
  // or -1 when there was none.
  virtual std::int32_t enum_props_ex_w(Hwnd hwnd, const PropertyCallback& callback) = 0;
  // Queues the message for the window's thread and returns at once.
  virtual Bool post_message_w(Hwnd hwnd, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) = 0;
  virtual Bool is_iconic(Hwnd hwnd) = 0;
  virtual Hwnd get_foreground_window() = 0;
  virtual Bool attach_thread_input(ThreadId attach, ThreadId attach_to, Bool do_attach) = 0;
  virtual Bool bring_window_to_top(Hwnd hwnd) = 0;
  // SetThreadDpiAwarenessContext, which older Windows versions lack: false
  // when user32 does not export it (then the call below must not be made).
  virtual bool set_thread_dpi_awareness_context_available() = 0;
  // Contexts are pointer-sized handles (DPI_AWARENESS_CONTEXT_UNAWARE is -1);
  // returns the thread's previous context, 0 when the switch was refused.
  virtual std::int64_t set_thread_dpi_awareness_context(std::int64_t context) = 0;

  // kernel32
  virtual Handle open_process(std::uint32_t access, Bool inherit, Pid pid) = 0;
  virtual Bool close_handle(Handle handle) = 0;
  // *size: in, the buffer's size in units; out, the length written.
  virtual Bool query_full_process_image_name_w(Handle process, std::uint32_t flags, char16_t* buffer,
                                               std::uint32_t* size) = 0;
  virtual Bool get_process_times(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel,
                                 FileTime* user) = 0;
  virtual Bool read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                                   std::uint64_t* bytes_read) = 0;
  virtual Bool write_process_memory(Handle process, Address address, const void* buffer, std::uint64_t size,
                                    std::uint64_t* bytes_written) = 0;
  virtual ThreadId get_current_thread_id() = 0;
  // Bytes written to *info (the size of the Windows structure), 0 on failure
  // or when no region lies at or above the address.
  virtual std::uint64_t virtual_query_ex(Handle process, Address address, MemoryBasicInformation* info) = 0;
  virtual std::uint32_t get_last_error() = 0;
  virtual void set_last_error(std::uint32_t code) = 0;

  // ole32
  virtual HResult co_initialize_ex(std::uint32_t coinit) = 0;
  virtual void co_uninitialize() = 0;

  // oleacc. Obtaining the IAccessible/VARIANT definitions; false when they
  // cannot be had.
  virtual bool accessibility_interfaces_available() = 0;
  // Loads oleacc itself: 0, or the system error code of the failed load.
  virtual std::uint32_t load_oleacc() = 0;
  virtual HResult accessible_object_from_window(Hwnd hwnd, std::uint32_t object_id,
                                                std::shared_ptr<Accessible>& out) = 0;
  // Fills `children` with up to `count` entries from `start`; `obtained` is
  // how many were filled.
  virtual HResult accessible_children(Accessible& container, std::int32_t start, std::int32_t count,
                                      std::vector<Variant>& children, std::int32_t& obtained) = 0;

  // Time: a monotonic clock and sleep, so a simulated desktop can run on a
  // virtual clock.
  virtual std::chrono::nanoseconds monotonic_now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// The backend in use. Throws std::logic_error when none is installed and the
// build has no real one.
WinApi& api();

// Installs a backend for the life of this object (tests, the simulation run);
// the previous one comes back when it ends. The backend must outlive it.
class ScopedApi {
 public:
  explicit ScopedApi(WinApi& backend);
  ~ScopedApi();
  ScopedApi(const ScopedApi&) = delete;
  ScopedApi& operator=(const ScopedApi&) = delete;

 private:
  WinApi* previous_;
};

// Owns a process handle from open_process: null is "no handle", and the
// handle is closed through the installed backend when the owner ends.
class UniqueProcessHandle {
 public:
  UniqueProcessHandle() = default;
  explicit UniqueProcessHandle(Handle handle) : handle_(handle) {}
  ~UniqueProcessHandle() { reset(); }
  UniqueProcessHandle(UniqueProcessHandle&& other) noexcept : handle_(other.release()) {}
  UniqueProcessHandle& operator=(UniqueProcessHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  UniqueProcessHandle(const UniqueProcessHandle&) = delete;
  UniqueProcessHandle& operator=(const UniqueProcessHandle&) = delete;

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != 0; }
  Handle release() noexcept {
    Handle h = handle_;
    handle_ = 0;
    return h;
  }
  void reset() noexcept;

 private:
  Handle handle_ = 0;
};

}  // namespace platform
