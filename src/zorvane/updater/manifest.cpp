#include "zorvane/updater/manifest.hpp"

#include <cmath>
#include <limits>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace zorvane {

std::vector<std::uint64_t> parse_version(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  while (i < version.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      const unsigned digit = static_cast<unsigned>(version[i] - '0');
      value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                  ? std::numeric_limits<std::uint64_t>::max()
                  : value * 10 + digit;
    }
    numbers.push_back(value);
  }
  if (numbers.empty()) numbers.push_back(0);
  return numbers;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  return parse_version(current) < parse_version(latest);
}

namespace updater {
namespace {

// A manifest value read as text: texts as they are, numbers in their usual
// form, true as "True", and arrays and objects as their JSON text.
std::string as_text(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (const auto number = json::number_text(v)) return *number;
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return v.dump();
}

const json::Value& member(const json::Value& object, const char* key) {
  static const json::Value null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

bool truthy(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return false;
    case json::Value::value_t::boolean: return v.get<bool>();
    case json::Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case json::Value::value_t::number_float: return v.get<double>() != 0.0;
    case json::Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::Value::value_t::array:
    case json::Value::value_t::object: return !v.empty();
    default: return true;
  }
}

std::optional<std::int64_t> parse_whole_number(std::string_view raw) {
  const std::string s = text::trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> truncate_number(const json::Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

Manifest read_manifest(const json::Value& answer, const std::string& current_version) {
  if (!answer.is_object()) throw RuntimeError("Resposta do servidor de atualizações não é um objeto JSON.");
  const json::Value& size = member(answer, "file_size");
  if ((size.is_array() || size.is_object()) && !size.empty())
    throw RuntimeError("Manifesto de atualização com file_size inválido: " + size.dump());

  Manifest m;
  const json::Value& latest = member(answer, "latest_version");
  m.latest_version = truthy(latest) ? as_text(latest) : current_version;
  m.has_update = truthy(member(answer, "has_update")) || is_newer_version(m.latest_version, current_version);
  const json::Value& notes = member(answer, "notes");
  m.notes = truthy(notes) ? as_text(notes) : "";
  const json::Value& url = member(answer, "download_url");
  m.download_url = truthy(url) ? as_text(url) : "";
  const json::Value& hash = member(answer, "sha256");
  if (truthy(hash)) {
    std::string h = text::trim(as_text(hash));
    for (char& c : h)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    m.sha256 = std::move(h);
  }
  if (truthy(size)) {
    std::optional<std::int64_t> n;
    if (size.is_boolean()) n = 1;
    else if (size.is_string()) n = parse_whole_number(size.get_ref<const std::string&>());
    else n = truncate_number(size);
    if (!n) throw ValueError("Tamanho de pacote inválido no manifesto: " + size.dump());
    m.file_size = *n;
  }
  m.mandatory = truthy(member(answer, "mandatory"));
  return m;
}

}  // namespace updater
}  // namespace zorvane
