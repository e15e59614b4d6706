#include "zorvane/adapter/spin_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/win_constants.hpp"
#include "zorvane/adapter/ticket_constants.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::adapter {

namespace detail {

bool values_match(double a, double b) {
  if (a == b) return true;  // also equal infinities
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= std::max(1e-09 * std::max(std::fabs(a), std::fabs(b)), 1e-06);
}

double displayed_number(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    if (c == '.') continue;
    plain.push_back(c == ',' ? '.' : c);
  }
  std::string number = zorvane::text::trim(plain);
  std::string_view digits = number;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return std::numeric_limits<double>::quiet_NaN();
  return value;
}

std::string plain_spin_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace detail

namespace {

bool is_validated(std::string_view name) {
  return std::find(detail::VALIDATED_SPIN_NAMES.begin(), detail::VALIDATED_SPIN_NAMES.end(), name) !=
         detail::VALIDATED_SPIN_NAMES.end();
}

std::u16string ascii_utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::optional<platform::Address> spin_value_address(const vcl::SpinTarget& spin) {
  // The memory reader's rules: nothing in the first 64 KiB (a null pointer
  // plus an offset), and no arithmetic that wraps past 2^64, the value's 8
  // bytes included.
  if (spin.address < vcl::detail::MIN_READ_ADDRESS || spin.value_offset == 0) return std::nullopt;
  const platform::Address at = vcl::detail::offset_address(spin.address, spin.value_offset);
  if (at == 0 || at > std::numeric_limits<platform::Address>::max() - (sizeof(double) - 1)) return std::nullopt;
  return at;
}

}  // namespace

void _write_spin_value(platform::Pid pid, const vcl::SpinTarget& spin, double value) {
  const std::optional<platform::Address> target = spin_value_address(spin);
  if (!target)
    throw RuntimeError("Gravação recusada em " + spin.name + ": endereço inválido no processo Profit PID " +
                       std::to_string(pid));
  platform::WinApi& api = platform::api();
  const platform::UniqueProcessHandle process(api.open_process(platform::win::PROCESS_VM_RW, 0, pid));
  if (!process) throw RuntimeError("Sem acesso de escrita ao processo Profit PID " + std::to_string(pid));

  const bool validated_control = is_validated(spin.name);
  if (validated_control) {
    const bool ready = spin.hwnd != 0 && api.is_window(spin.hwnd) != 0 && spin.text_offset != 0 &&
                       std::isfinite(spin.increment) && spin.increment > 0 && !(value < spin.increment);
    if (!ready) throw RuntimeError("Campo " + spin.name + " não está pronto para atualização validada");
  }

  const double preload = validated_control ? value - spin.increment : value;
  const platform::Address value_address = *target;
  std::uint8_t bytes[8];
  std::memcpy(bytes, &preload, 8);  // little-endian IEEE 754, as the terminal holds it
  std::uint64_t written = 0;
  if (api.write_process_memory(process.get(), value_address, bytes, 8, &written) == 0 || written < 8)
    throw RuntimeError("Falha ao gravar valor em " + spin.name);

  if (validated_control) {
    if (api.post_message_w(spin.hwnd, platform::win::WM_KEYDOWN, platform::win::VK_UP, 0) == 0)
      throw RuntimeError("Profit não recebeu a atualização de " + spin.name);
    if (api.post_message_w(spin.hwnd, platform::win::WM_KEYUP, platform::win::VK_UP, 0) == 0)
      throw RuntimeError("Profit não concluiu a atualização de " + spin.name);
    for (int poll = 0; poll < detail::SPIN_CONFIRM_POLLS; ++poll) {
      const vcl::SpinState state = vcl::read_spin_state(pid, spin);
      if (detail::values_match(state.value, value) && detail::values_match(detail::displayed_number(state.text), value))
        return;
      api.sleep(detail::SPIN_POLL_INTERVAL);
    }
    throw RuntimeError("Profit não confirmou " + spin.name + "=" + text::python_float_repr(value) +
                       " no valor e no texto internos");
  }

  if (spin.hwnd != 0 && api.is_window(spin.hwnd) != 0) {
    const std::u16string shown = ascii_utf16(detail::plain_spin_text(value));
    std::uint64_t ignored = 0;
    api.send_message_timeout_w(spin.hwnd, platform::win::WM_SETTEXT, 0,
                               static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(shown.c_str())),
                               platform::win::SMTO_ABORTIFHUNG, detail::SETTEXT_TIMEOUT_MS, &ignored);
  }
  std::uint64_t read = 0;
  double back = 0.0;
  if (api.read_process_memory(process.get(), value_address, bytes, 8, &read) == 0 || read < 8)
    throw RuntimeError("Falha ao confirmar valor em " + spin.name);
  std::memcpy(&back, bytes, 8);
  if (!detail::values_match(back, value))
    throw RuntimeError("Profit não confirmou " + spin.name + "=" + text::python_float_repr(value) + " (lido " +
                       text::python_float_repr(back) + ")");
}

}  // namespace zorvane::adapter
