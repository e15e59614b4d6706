#include "platform/sim/terminal/spins.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sim/terminal/text.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

bool validated(const std::string& name) {
  return name == "edtQtdBoleta" || name == "edtPrice" || name == "edtStop" || name == "PrecoEdit" ||
         name == "PrecoStopEdit";
}

}  // namespace

void Spins::add(const SpinBinding& spin) {
  spins_.push_back(spin);
  core_.handle(spin.control.hwnd, [this, spin](const Message& m) -> std::optional<std::uint64_t> {
    if (!m.sent) {
      on_key(spin, m);
      return std::nullopt;
    }
    if (m.message != win::WM_SETTEXT) return std::nullopt;
    return on_set_text(spin, m.lparam);
  });
}

void Spins::remove(std::size_t index, bool editor) {
  std::erase_if(spins_, [&](const SpinBinding& s) { return s.index == index && s.editor == editor; });
}

const SpinBinding* Spins::find(std::size_t index, const std::string& name, bool editor) const {
  for (const SpinBinding& s : spins_) {
    if (s.index == index && s.name == name && s.editor == editor) return &s;
  }
  return nullptr;
}

double Spins::read_f64(Address object, std::string_view field) const {
  DelphiLayout& l = core_.run->image->layout();
  std::uint8_t bytes[8];
  const Address at = object + l.field_offset(l.class_of(object), field);
  if (!core_.desktop.process(core_.pid()).memory.read(at, bytes)) return std::nan("");
  double v = 0;
  std::memcpy(&v, bytes, 8);
  return v;
}

double Spins::value(const SpinBinding& spin) const { return read_f64(spin.control.object, "m_dValue"); }

std::u16string Spins::text(const SpinBinding& spin) const {
  const AddressSpace& memory = core_.desktop.process(core_.pid()).memory;
  DelphiLayout& l = core_.run->image->layout();
  const Address object = spin.control.object;
  std::uint8_t bytes[8];
  if (!memory.read(object + l.field_offset(l.class_of(object), "m_strText"), bytes)) return {};
  Address chars = 0;
  std::memcpy(&chars, bytes, 8);
  if (chars == 0) return {};
  std::uint8_t length_bytes[4];
  if (!memory.read(chars - 4, length_bytes)) return {};
  std::int32_t length = 0;
  std::memcpy(&length, length_bytes, 4);
  std::u16string out(static_cast<std::size_t>(std::max(length, 0)), u'\0');
  if (!memory.read(chars, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 2)))
    return {};
  return out;
}

void Spins::show(const SpinBinding& spin, double value) {
  DelphiLayout& l = core_.run->image->layout();
  const double increment = read_f64(spin.control.object, "m_dIncrement");
  l.set_f64(spin.control.object, "m_dValue", value);
  const std::u16string text = brazilian_text(value, increment);
  l.set_string(spin.control.object, "m_strText", text);
  if (core_.desktop.is_window(spin.control.hwnd) != 0) core_.desktop.window(spin.control.hwnd).text = text;
}

void Spins::on_key(const SpinBinding& spin, const Message& message) {
  if (message.message != win::WM_KEYDOWN || message.wparam != win::VK_UP || message.lparam != 0) return;
  if (!validated(spin.name)) return;
  const SpinBehaviour b = behaviours_[{spin.index, spin.name}];
  if (b.ignores_key) return;
  DelphiLayout& l = core_.run->image->layout();
  const Address obj = spin.control.object;
  const double increment = read_f64(obj, "m_dIncrement");
  double value = read_f64(obj, "m_dValue") + increment;
  if (b.rewrites_to) value = *b.rewrites_to;
  l.set_f64(obj, "m_dValue", value);
  const std::u16string text = b.text_stays_empty ? std::u16string() : brazilian_text(value, increment);
  const Hwnd hwnd = spin.control.hwnd;
  auto put_text = [this, obj, hwnd, text] {
    core_.run->image->layout().set_string(obj, "m_strText", text);
    if (core_.desktop.is_window(hwnd) != 0) core_.desktop.window(hwnd).text = text;
  };
  if (b.text_lag.count() > 0) {
    core_.later(b.text_lag, put_text, "spin text");
  } else {
    put_text();
  }
  if (core_.after_step) core_.after_step(spin.index, spin.name);
}

std::uint64_t Spins::on_set_text(const SpinBinding& spin, std::int64_t lparam) {
  const std::u16string text = lparam != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lparam)) : u"";
  DelphiLayout& l = core_.run->image->layout();
  l.set_string(spin.control.object, "m_strText", text);
  const SpinBehaviour b = behaviours_[{spin.index, spin.name}];
  if (b.rewrites_to) l.set_f64(spin.control.object, "m_dValue", *b.rewrites_to);
  return 1;
}

std::u16string Spins::brazilian_text(double value, double increment) { return brazilian_spin_text(value, increment); }

}  // namespace platform::sim
