// The cards between two detections as the page edits them: its card
// patches and profile choices read from loose JSON values, and bringing a
// card's terminal forward.

#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/session/json_values.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace ui_web {
namespace {

using app::session::text_form;
using app::session::text_or_empty;
using app::session::truthy;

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

Reconciliation WebCopyController::_reconcile_sources_locked() { return reconcile_sources(); }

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
  throw zorvane::ValueError("Instância PID " + text_form(pid) + " não encontrada.");
}

json::Value WebCopyController::update_card(const json::Value& pid, const json::Value& patch) {
  std::lock_guard hold(_lock);
  WebCard& card = *card_of(pid);
  if (!patch.is_object()) throw zorvane::ValueError("Alteração inválida para o PID " + text_form(pid) + ".");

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

  if (const auto alias = patch.find("alias"); alias != patch.end()) card.alias = text_or_empty(*alias);
  if (const auto person = patch.find("person"); person != patch.end()) card.person = text_or_empty(*person);
  if (const auto confirmed = patch.find("confirmed"); confirmed != patch.end()) {
    card.confirmed = truthy(*confirmed);
  }
  if (has_roles) {
    for (const auto& [family, role] : roles->items()) {
      if (const auto f = family_index(family)) set_role(card, *f, role.get_ref<const std::string&>());
    }
  }
  if (const auto multipliers = patch.find("multipliers"); multipliers != patch.end() && multipliers->is_object()) {
    for (const auto& [family, value] : multipliers->items()) {
      if (const auto f = family_index(family)) {
        set_multiplier(card, *f, value.is_null() ? "" : text_form(value));
      }
    }
  }
  if (const auto sources = patch.find("sources"); sources != patch.end() && sources->is_object()) {
    for (const auto& [family, value] : sources->items()) {
      if (const auto f = family_index(family)) {
        set_source(card, *f, zorvane::text::trim(text_or_empty(value)));
      }
    }
  }
  return get_state();
}

StateAndMessage WebCopyController::show_profit(const json::Value& pid) {
  std::lock_guard hold(_lock);
  const std::string as_sent = text_form(pid);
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
    throw zorvane::ValueError("Perfil '" + text_form(profile_alias) + "' não encontrado.");
  }
  choose_profile(card, profile_alias.get_ref<const std::string&>());
  return get_state();
}

}  // namespace ui_web
