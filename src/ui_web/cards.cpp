// The cards between two detections: the reconciliation of slave sources
// with the master cards, the page's card edits and profile application, and
// bringing a card's terminal forward.

#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui_web/controller.hpp"
#include "ui_web/page_values.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace ui_web {
namespace {

bool has_role(const WebCard& card, std::string_view role) {
  for (const std::string& r : card.roles) {
    if (r == role) return true;
  }
  return false;
}

bool is_role(std::string_view role) {
  for (const std::string_view r : zorvane::config::ROLES) {
    if (r == role) return true;
  }
  return false;
}

// The page's pid as an integer: a JSON integer, a finite number (its whole
// part) or decimal digits with an optional sign and surrounding blanks.
std::optional<std::int64_t> pid_value(const json::Value& pid) {
  if (pid.is_number_integer()) return pid.get<std::int64_t>();
  if (pid.is_number_float()) {
    const double d = pid.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (!pid.is_string()) return std::nullopt;
  const std::string text = zorvane::text::trim(pid.get<std::string>());
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size() || text.size() - i > 18) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

}  // namespace

Reconciliation WebCopyController::_reconcile_sources_locked() {
  std::vector<WebCard*> ordered;
  for (const platform::Pid pid : _card_order) {
    const auto it = cards_state.find(pid);
    if (it != cards_state.end()) ordered.push_back(&it->second);
  }
  Reconciliation result;
  for (WebCard* card : ordered) {
    if (has_role(*card, ROLE_MASTER)) {
      result.master_cards.push_back(card);
    } else if (has_role(*card, ROLE_SLAVE)) {
      result.slave_cards.push_back(card);
    } else {
      result.other_cards.push_back(card);
    }
  }

  // A master's rename since the last reconciliation is carried into the
  // sources that named its previous name.
  for (WebCard* card : ordered) {
    const std::string name = display_alias(*card);
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (card->roles[f] != ROLE_MASTER) {
        card->last_master_alias[f].clear();
        continue;
      }
      const std::string& previous = card->last_master_alias[f];
      if (!previous.empty() && detail::folded_name(previous) != detail::folded_name(name)) {
        const std::string old_name = detail::folded_name(previous);
        for (WebCard* other : ordered) {
          if (other->roles[f] == ROLE_SLAVE && detail::folded_name(other->sources[f]) == old_name) {
            other->sources[f] = name;
          }
        }
      }
      card->last_master_alias[f] = name;
    }
  }

  std::int64_t number = 0;
  for (WebCard* master : result.master_cards) {
    ++number;
    const std::string name = display_alias(*master);
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (master->roles[f] == ROLE_MASTER) {
        result.masters_by_family[f].push_back(
            MasterOption{number, name, "Master " + std::to_string(number) + " · " + name});
      }
    }
  }

  for (WebCard* slave : result.slave_cards) {
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (slave->roles[f] != ROLE_SLAVE) continue;
      const auto& options = result.masters_by_family[f];
      const std::string current = detail::folded_name(slave->sources[f]);
      const MasterOption* named = nullptr;
      for (const MasterOption& option : options) {
        if (detail::folded_name(option.alias) == current) {
          named = &option;
          break;
        }
      }
      if (named != nullptr) {
        slave->sources[f] = named->alias;
      } else if (current.empty() && options.size() == 1) {
        slave->sources[f] = options.front().alias;
      }
    }
  }
  return result;
}

WebCard* WebCopyController::find_card(const json::Value& pid) {
  const auto value = pid_value(pid);
  if (value && *value >= 0) {
    const auto it = cards_state.find(static_cast<platform::Pid>(*value));
    if (it != cards_state.end() && static_cast<std::int64_t>(it->first) == *value) return &it->second;
  }
  return nullptr;
}

WebCard* WebCopyController::card_of(const json::Value& pid) {
  if (WebCard* card = find_card(pid)) return card;
  throw zorvane::ValueError("Instância PID " + detail::text_form(pid) + " não encontrada.");
}

json::Value WebCopyController::update_card(const json::Value& pid, const json::Value& patch) {
  std::lock_guard hold(_lock);
  WebCard& card = *card_of(pid);
  if (!patch.is_object()) throw zorvane::ValueError("Alteração inválida para o PID " + detail::text_form(pid) + ".");

  // Every role is checked before anything of the patch is applied, so a
  // refused patch leaves the card as it was.
  const auto roles = patch.find("roles");
  const bool has_roles = roles != patch.end() && roles->is_object();
  if (has_roles) {
    for (const auto& [family, role] : roles->items()) {
      if (!family_index(family)) continue;
      if (!role.is_string() || !is_role(role.get_ref<const std::string&>())) {
        throw zorvane::ValueError("Papel inválido para " + family);
      }
    }
  }

  if (const auto alias = patch.find("alias"); alias != patch.end()) card.alias = detail::text_or_empty(*alias);
  if (const auto person = patch.find("person"); person != patch.end()) card.person = detail::text_or_empty(*person);
  if (const auto confirmed = patch.find("confirmed"); confirmed != patch.end()) {
    card.confirmed = detail::truthy(*confirmed);
  }
  if (has_roles) {
    const PerFamily<std::string> before = card.roles;
    for (const auto& [family, role] : roles->items()) {
      const auto f = family_index(family);
      if (!f) continue;
      const std::string& value = role.get_ref<const std::string&>();
      if (card.roles[*f] == value) continue;
      card.roles[*f] = value;
      if (value != ROLE_SLAVE) card.sources[*f].clear();
    }
    if (card.roles != before && copy_active) _stop_copy(ROLE_PAUSE);
  }
  if (const auto multipliers = patch.find("multipliers"); multipliers != patch.end() && multipliers->is_object()) {
    for (const auto& [family, value] : multipliers->items()) {
      const auto f = family_index(family);
      if (!f) continue;
      std::string text = value.is_null() ? "" : detail::text_form(value);
      if (text == card.multipliers[*f]) continue;
      card.multipliers[*f] = std::move(text);
      if (copy_active) _stop_copy(MULTIPLIER_PAUSE);
    }
  }
  if (const auto sources = patch.find("sources"); sources != patch.end() && sources->is_object()) {
    for (const auto& [family, value] : sources->items()) {
      const auto f = family_index(family);
      if (!f) continue;
      std::string text = zorvane::text::trim(detail::text_or_empty(value));
      if (text == card.sources[*f]) continue;
      card.sources[*f] = std::move(text);
      if (copy_active) _stop_copy(SOURCE_PAUSE);
    }
  }
  return get_state();
}


StateAndMessage WebCopyController::show_profit(const json::Value& pid) {
  std::lock_guard hold(_lock);
  const std::string as_sent = detail::text_form(pid);
  const WebCard* card = find_card(pid);
  if (card == nullptr) throw zorvane::RuntimeError("Profit PID " + as_sent + " não localizado.");
  zorvane::show_instance(card->instance);
  const std::string message = "Profit de PID " + as_sent + " mostrado. Confira os dados e volte a esta janela.";
  status = message;
  return {get_state(), message};
}

json::Value WebCopyController::apply_profile(const json::Value& pid, const json::Value& profile_alias) {
  std::lock_guard hold(_lock);
  WebCard& card = *card_of(pid);
  // A name that is no text names no saved profile.
  if (!profile_alias.is_string()) {
    throw zorvane::ValueError("Perfil '" + detail::text_form(profile_alias) + "' não encontrado.");
  }
  const std::string& name = profile_alias.get_ref<const std::string&>();
  _apply_profile_to_card_locked(card, name);
  if (copy_active && name != NEW_PROFILE) _stop_copy(PROFILE_PAUSE);
  return get_state();
}

}  // namespace ui_web
