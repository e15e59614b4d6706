#include "zorvane/config.hpp"

#include <set>
#include <string>
#include <system_error>

#include "zorvane/multipliers.hpp"
#include "zorvane/support/data_folder.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/text.hpp"

namespace zorvane::config {
namespace {

constexpr const char* kUnknownFormat = "Formato de configuração desconhecido";
constexpr const char* kAliasNotUnique = "Cada instância precisa de um apelido único";
constexpr const char* kSourcesInvalid = "Vínculos de Master inválidos na configuração";
// Shapes the interfaces never write; refused so a hand-edited file is treated
// like any other invalid plan.
constexpr const char* kBindingNotObject = "Perfil inválido na configuração";
constexpr const char* kAliasNotText = "Apelido inválido na configuração";
constexpr const char* kRolesNotObject = "Papéis inválidos na configuração";
constexpr const char* kMultipliersNotObject = "Multiplicadores inválidos na configuração";

constexpr std::string_view kDisabled = "DESATIVADO";

const json::Value* member(const json::Value& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string trimmed_alias(const json::Value& binding) {
  const json::Value* alias = member(binding, "alias");
  if (!alias) return "";
  if (!alias->is_string()) throw ValueError(kAliasNotText);
  return text::trim(alias->get_ref<const std::string&>());
}

// The family's role, "DESATIVADO" when roles or the family is missing.
std::string_view role_of(const json::Value& binding, std::string_view family) {
  const json::Value* roles = member(binding, "roles");
  if (!roles) return kDisabled;
  if (!roles->is_object()) throw ValueError(kRolesNotObject);
  const json::Value* role = member(*roles, family);
  if (!role) return kDisabled;
  if (role->is_string()) {
    for (std::string_view known : ROLES)
      if (role->get_ref<const std::string&>() == known) return known;
  }
  throw ValueError("Papel inválido para " + std::string(family));
}

void check_multiplier(const json::Value& binding, std::string_view family) {
  const json::Value* multipliers = member(binding, "multipliers");
  if (!multipliers) return;  // every family counts as 1
  if (!multipliers->is_object()) throw ValueError(kMultipliersNotObject);
  const json::Value* value = member(*multipliers, family);
  if (!value) return;
  try {
    parse_multiplier(*value);
  } catch (const ValueError& e) {
    throw ValueError("Multiplicador inválido para " + std::string(family) + ": " + e.what());
  }
}

// The SLAVE's source alias, trimmed; empty when missing or null. A number
// is taken as its text, as an alias may be one.
std::string source_of(const json::Value* sources, std::string_view family) {
  const json::Value* source = sources ? member(*sources, family) : nullptr;
  if (!source || source->is_null()) return "";
  if (const auto number = json::number_text(*source)) return *number;
  if (!source->is_string()) throw ValueError(kSourcesInvalid);
  return text::trim(source->get_ref<const std::string&>());
}

bool is_schema_version_1(const json::Value* version) {
  return version && version->is_number() && version->get<double>() == 1.0;
}

}  // namespace

std::filesystem::path default_path() { return data_folder() / "config.json"; }

json::Value empty_config() {
  json::Value document = json::Value::object();
  document["schema_version"] = 1;
  document["bindings"] = json::Value::array();
  return document;
}

json::Value load() { return load(default_path()); }

json::Value load(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) return empty_config();
  json::Value document = json::read_file(path);
  validate(document);
  return document;
}

void validate(const json::Value& document) {
  if (!document.is_object()) throw ValueError(kUnknownFormat);
  const json::Value* bindings = member(document, "bindings");
  if (!is_schema_version_1(member(document, "schema_version")) || !bindings || !bindings->is_array())
    throw ValueError(kUnknownFormat);

  // Folded aliases of the active MASTERs, per family (index as in FAMILIES).
  std::array<std::set<std::string>, FAMILIES.size()> masters;
  std::set<std::string> folded_aliases;
  for (const json::Value& binding : *bindings) {
    if (!binding.is_object()) throw ValueError(kBindingNotObject);
    const std::string alias = trimmed_alias(binding);
    std::string folded = text::casefold(alias);
    if (alias.empty() || !folded_aliases.insert(folded).second) throw ValueError(kAliasNotUnique);

    const json::Value* sources = member(binding, "sources");
    if (sources && !sources->is_null() && !sources->is_object()) throw ValueError(kSourcesInvalid);

    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (role_of(binding, FAMILIES[f]) == "MASTER") masters[f].insert(folded);
      check_multiplier(binding, FAMILIES[f]);
    }
  }

  // A SLAVE may be listed before its MASTER, hence the second pass.
  for (const json::Value& binding : *bindings) {
    const std::string alias = trimmed_alias(binding);
    const json::Value* sources = member(binding, "sources");
    if (sources && sources->is_null()) sources = nullptr;
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      const std::string family(FAMILIES[f]);
      if (role_of(binding, family) != "SLAVE") continue;
      const std::string source = source_of(sources, family);
      if (!source.empty() && !masters[f].contains(text::casefold(source)))
        throw ValueError("Master '" + source + "' não está ativa para " + family);
      if (source.empty() && masters[f].size() > 1)
        throw ValueError("Escolha de qual Master a conta " + alias + " copia em " + family);
    }
  }
}

std::filesystem::path save(const json::Value& document) { return save(document, default_path()); }

std::filesystem::path save(const json::Value& document, const std::filesystem::path& path) {
  validate(document);
  const std::string bytes = json::dump(document, json::NonAscii::keep) + "\r\n";
  std::filesystem::path temp = path;
  temp.replace_extension(".tmp");
  file_io::replace_atomically(path, temp, bytes);
  return path;
}

}  // namespace zorvane::config
