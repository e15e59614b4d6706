#include "zorvane/native_probe.hpp"

#include <charconv>
#include <system_error>

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/utf16.hpp"

namespace zorvane {
namespace {

using platform::win::PROCESS_QUERY_LIMITED_INFORMATION;
constexpr std::size_t TEXT_UNITS = 256;  // class name and text buffers, NUL included
using platform::win::WM_GETTEXT;
using platform::win::WM_NULL;
using platform::win::SMTO_ABORTIFHUNG;
constexpr std::uint32_t GETTEXT_TIMEOUT_MS = 100;
constexpr std::uint32_t PROBE_TIMEOUT_MS = 500;

void verify_identity(const Instance& instance) {
  platform::WinApi& api = platform::api();
  if (api.is_window(instance.hwnd) == 0) throw RuntimeError("Janela fechada; atualize a detecção");
  platform::Pid owner = 0;
  api.get_window_thread_process_id(instance.hwnd, &owner);
  if (owner != instance.pid) throw RuntimeError("O identificador da janela foi reutilizado");
  platform::UniqueProcessHandle process(api.open_process(PROCESS_QUERY_LIMITED_INFORMATION, 0, owner));
  if (!process) throw RuntimeError("Processo inacessível");
  std::uint64_t started = 0;
  if (!detail::read_creation_time(process.get(), started))
    throw RuntimeError("Não foi possível verificar a sessão");
  if (started != instance.started) throw RuntimeError("O Profit reiniciou; atualize a detecção");
}

Control read_control(platform::WinApi& api, platform::Hwnd hwnd) {
  char16_t class_buffer[TEXT_UNITS] = {};
  api.get_class_name_w(hwnd, class_buffer, static_cast<std::int32_t>(TEXT_UNITS));
  // A hung or slow window leaves the buffer empty: listed with no text.
  char16_t text_buffer[TEXT_UNITS] = {};
  std::uint64_t result = 0;
  api.send_message_timeout_w(hwnd, WM_GETTEXT, TEXT_UNITS, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(text_buffer)),
                             SMTO_ABORTIFHUNG, GETTEXT_TIMEOUT_MS, &result);
  Control control;
  control.hwnd = hwnd;
  control.parent = api.get_parent(hwnd);
  control.class_name = utf16::buffer_to_utf8(class_buffer, TEXT_UNITS);
  control.text = utf16::buffer_to_utf8(text_buffer, TEXT_UNITS);
  control.control_id = api.get_dlg_ctrl_id(hwnd);
  control.visible = api.is_window_visible(hwnd) != 0;
  return control;
}

// Python's round(x, 2): the exact binary value rounded to two decimals, ties
// to even; to_chars rounds the exact value, from_chars reads it back.
double round_two_decimals(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  double rounded = value;
  if (written.ec == std::errc()) std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

}  // namespace

json::Value Control::to_dict() const {
  json::Value d = json::Value::object();
  d["hwnd"] = hwnd;
  d["parent"] = parent;
  d["class_name"] = class_name;
  d["text"] = text;
  d["control_id"] = control_id;
  d["visible"] = visible;
  return d;
}

std::vector<Control> enumerate_controls(const Instance& instance) {
  verify_identity(instance);
  platform::WinApi& api = platform::api();
  std::vector<Control> controls;
  // Windows leaves last-error alone on success, and a window without
  // children may return 0: only a 0 with a fresh error is a failure.
  api.set_last_error(0);
  const platform::Bool ok = api.enum_child_windows(instance.hwnd, [&](platform::Hwnd hwnd) -> platform::Bool {
    platform::Pid owner = 0;
    api.get_window_thread_process_id(hwnd, &owner);
    if (owner != instance.pid) return 1;
    controls.push_back(read_control(api, hwnd));
    return 1;
  });
  if (ok == 0) {
    const std::uint32_t error = api.get_last_error();
    if (error != 0) throw OsError("Falha ao enumerar controles", static_cast<int>(error));
  }
  return controls;
}

double probe_communication(const Instance& instance) {
  enumerate_controls(instance);
  platform::WinApi& api = platform::api();
  std::uint64_t result = 0;
  const auto start = api.monotonic_now();
  const std::int64_t delivered =
      api.send_message_timeout_w(instance.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_TIMEOUT_MS, &result);
  if (delivered == 0) throw TimeoutError("O Profit não respondeu à mensagem de diagnóstico");
  const auto elapsed = api.monotonic_now() - start;
  const double milliseconds = static_cast<double>(elapsed.count()) / 1e6;
  return round_two_decimals(milliseconds);
}

}  // namespace zorvane
