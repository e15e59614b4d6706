#include "zorvane/adapter/scopes.hpp"

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/adapter/ticket_constants.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane::adapter::detail {

using platform::win::DPI_AWARENESS_CONTEXT_UNAWARE;
using platform::win::SW_MINIMIZE;
using platform::win::SW_RESTORE;

std::int64_t enter_dpi_unaware() noexcept {
  try {
    platform::WinApi& api = platform::api();
    if (!api.set_thread_dpi_awareness_context_available()) return 0;
    return api.set_thread_dpi_awareness_context(DPI_AWARENESS_CONTEXT_UNAWARE);
  } catch (...) {
    // Not being able to switch is not an error: the block runs as it is.
    return 0;
  }
}

void leave_dpi_unaware(std::int64_t previous) noexcept {
  if (previous == 0) return;
  try {
    platform::api().set_thread_dpi_awareness_context(previous);
  } catch (...) {
  }
}

PerMonitorAwareScope::PerMonitorAwareScope() noexcept : previous_(0) {
  try {
    platform::WinApi& api = platform::api();
    if (!api.set_thread_dpi_awareness_context_available()) return;
    previous_ = api.set_thread_dpi_awareness_context(platform::win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // Windows 10 before 1703 knows only the first version.
    if (previous_ == 0)
      previous_ = api.set_thread_dpi_awareness_context(platform::win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  } catch (...) {
    previous_ = 0;
  }
}

bool enter_visible_for_order_action(const Instance& instance) {
  platform::WinApi& api = platform::api();
  const platform::Hwnd hwnd = instance.hwnd;
  if (api.is_window(hwnd) == 0) throw OrderTemporarilyUnavailable("Janela do Profit não está disponível");
  platform::Pid owner_pid = 0;
  api.get_window_thread_process_id(hwnd, &owner_pid);
  if (owner_pid != instance.pid) throw RuntimeError("Janela do Profit não pertence à conta escrava identificada");
  const bool was_minimized = api.is_iconic(hwnd) != 0;
  if (!was_minimized) return false;

  api.show_window(hwnd, SW_RESTORE);
  api.sleep(RESTORE_WAIT);
  if (api.is_iconic(hwnd) != 0)
    throw OrderTemporarilyUnavailable("Profit escravo não pôde ser restaurado para alterar a ordem");

  const platform::ThreadId current_thread = api.get_current_thread_id();
  const platform::Hwnd foreground = api.get_foreground_window();
  const platform::ThreadId foreground_thread =
      foreground != 0 ? api.get_window_thread_process_id(foreground, nullptr) : 0;
  const platform::ThreadId target_thread = api.get_window_thread_process_id(hwnd, nullptr);
  bool attached_foreground = false;
  bool attached_target = false;
  {
    // The attachments last only while the window is brought forward, and
    // are undone, target first, on every path.
    struct Detach {
      platform::WinApi& api;
      platform::ThreadId current;
      platform::ThreadId foreground_thread;
      platform::ThreadId target_thread;
      const bool& foreground_attached;
      const bool& target_attached;
      ~Detach() {
        try {
          if (target_attached) api.attach_thread_input(current, target_thread, 0);
          if (foreground_attached) api.attach_thread_input(current, foreground_thread, 0);
        } catch (...) {
        }
      }
    } detach{api, current_thread, foreground_thread, target_thread, attached_foreground, attached_target};
    if (foreground_thread != 0 && foreground_thread != current_thread)
      attached_foreground = api.attach_thread_input(current_thread, foreground_thread, 1) != 0;
    if (target_thread != 0 && target_thread != current_thread)
      attached_target = api.attach_thread_input(current_thread, target_thread, 1) != 0;
    api.bring_window_to_top(hwnd);
    api.set_foreground_window(hwnd);
  }

  platform::Pid foreground_pid = 0;
  const platform::Hwnd now_in_front = api.get_foreground_window();
  if (now_in_front != 0) api.get_window_thread_process_id(now_in_front, &foreground_pid);
  if (foreground_pid != instance.pid) {
    api.show_window(hwnd, SW_MINIMIZE);
    throw OrderTemporarilyUnavailable("Profit escravo não está em primeiro plano; ação bloqueada");
  }
  return true;
}

void leave_visible_for_order_action(const Instance& instance, bool was_minimized) {
  if (!was_minimized) return;
  platform::WinApi& api = platform::api();
  if (api.is_window(instance.hwnd) != 0) api.show_window(instance.hwnd, SW_MINIMIZE);
}

}  // namespace zorvane::adapter::detail
