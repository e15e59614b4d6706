#include "zorvane/vcl_reader/chart_form_class.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/native_probe.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl {
namespace {

// The chart window's window class and its object's Delphi class share the
// name.
constexpr std::string_view CHART_CLASS = delphi::TKoTMDIForm;
// Names of this value or less are atoms, not strings.
constexpr std::uint64_t MAX_ATOM = 0xFFFF;
constexpr std::u16string_view OBJECT_PROPERTY_PREFIX = u"Delphi";

// The NUL-terminated UTF-16 name begins with the prefix; reads no unit past
// the first mismatch or the terminator.
bool name_starts_with(const char16_t* name, std::u16string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (name[i] != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string inspect_form_class(const Instance& instance) {
  const std::vector<Control> controls = enumerate_controls(instance);
  const auto chart = std::find_if(controls.begin(), controls.end(),
                                  [](const Control& c) { return c.class_name == CHART_CLASS; });
  if (chart == controls.end()) throw RuntimeError("Formulário de gráfico não encontrado");

  std::vector<std::uint64_t> properties;
  platform::api().enum_props_ex_w(chart->hwnd, [&](platform::Hwnd, std::uint64_t name, platform::Handle data) {
    if (name > MAX_ATOM &&
        name_starts_with(reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(name)), OBJECT_PROPERTY_PREFIX)) {
      properties.push_back(data);
    }
    return 1;
  });
  if (properties.size() != 1) throw RuntimeError("Identidade do objeto Delphi ambígua");

  std::optional<std::string> name;
  {
    detail::ProcessReader reader(instance.pid);
    name = reader.class_name(reader.read_ptr(properties.front()));
  }
  if (name != CHART_CLASS) throw RuntimeError("Classe Delphi inesperada");
  return *name;
}

}  // namespace zorvane::vcl
