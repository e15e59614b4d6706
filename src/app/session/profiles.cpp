#include "app/session/profiles.hpp"

#include "app/session/json_values.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace app::session {
namespace {

std::string folded(std::string_view text) { return zorvane::text::casefold(text); }

// A member of one of the profile's per-family maps; none when the map or
// the member is missing.
const zorvane::json::Value* family_value(const zorvane::json::Value& binding, const char* map, std::size_t f) {
  const auto it = binding.find(map);
  if (it == binding.end() || !it->is_object()) return nullptr;
  const auto entry = it->find(std::string(FAMILIES[f]));
  return entry == it->end() ? nullptr : &*entry;
}

}  // namespace

const zorvane::json::Value* saved_profile(const zorvane::json::Value& bindings, std::string_view alias) {
  for (const zorvane::json::Value& binding : bindings) {
    const auto it = binding.find("alias");
    if (it != binding.end() && it->is_string() && it->get_ref<const std::string&>() == alias) return &binding;
  }
  return nullptr;
}

const zorvane::json::Value* only_profile_of(const zorvane::json::Value& bindings, std::string_view executable) {
  const std::string wanted = folded(executable);
  const zorvane::json::Value* match = nullptr;
  int matches = 0;
  for (const zorvane::json::Value& binding : bindings) {
    if (folded(member_text(binding, "executable")) != wanted) continue;
    ++matches;
    match = &binding;
  }
  return matches == 1 ? match : nullptr;
}

void _apply_profile_to_card(TerminalCard& card, const zorvane::json::Value& bindings, const std::string& profile_alias) {
  if (profile_alias == NEW_PROFILE) {
    card.profile = NEW_PROFILE;
    return;
  }
  const zorvane::json::Value* binding = saved_profile(bindings, profile_alias);
  if (binding == nullptr) throw zorvane::ValueError("Perfil '" + profile_alias + "' não encontrado.");
  if (folded(member_text(*binding, "executable")) != folded(card.executable)) {
    throw zorvane::ValueError("O caminho do Profit difere do perfil salvo. Revise antes de vincular.");
  }
  card.profile = profile_alias;
  card.alias = profile_alias;
  card.person = member_text(*binding, "person_hint");
  for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
    const zorvane::json::Value* role = family_value(*binding, "roles", f);
    card.roles[f] = role != nullptr && truthy(*role) ? text_form(*role) : ROLE_OFF;
    const zorvane::json::Value* multiplier = family_value(*binding, "multipliers", f);
    card.multipliers[f] = multiplier != nullptr && !multiplier->is_null() ? text_form(*multiplier) : "1";
    const zorvane::json::Value* source = family_value(*binding, "sources", f);
    card.sources[f] = source != nullptr ? zorvane::text::trim(text_or_empty(*source)) : "";
  }
}

}  // namespace app::session
