// Saving the plan: every card checked and turned into a binding, merged
// with the saved bindings no card replaces, and written while the terminals
// are still the ones the cards were made from.

#include "app/session/plan.hpp"

#include <set>
#include <string>
#include <variant>

#include "app/session/session.hpp"
#include "zorvane/config.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/text.hpp"

namespace app::session {
namespace {

namespace json = zorvane::json;

json::Value saved_form(const std::string& multiplier_text) {
  const zorvane::SavedMultiplier saved = zorvane::saved_multiplier(multiplier_text);
  if (const auto* whole = std::get_if<std::int64_t>(&saved)) return *whole;
  return std::get<std::string>(saved);
}

}  // namespace

json::Value binding_of(const TerminalCard& card) {
  json::Value roles = json::Value::object();
  json::Value multipliers = json::Value::object();
  json::Value sources = json::Value::object();
  for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
    const std::string family(FAMILIES[f]);
    roles[family] = card.roles[f];
    multipliers[family] = saved_form(card.multipliers[f]);
    sources[family] = card.roles[f] == ROLE_SLAVE ? zorvane::text::trim(card.sources[f]) : "";
  }
  json::Value binding = json::Value::object();
  binding["alias"] = zorvane::text::trim(card.alias);
  binding["person_hint"] = zorvane::text::trim(card.person);
  binding["executable"] = card.executable;
  binding["roles"] = std::move(roles);
  binding["multipliers"] = std::move(multipliers);
  binding["sources"] = std::move(sources);
  return binding;
}

json::Value merged_plan(const std::vector<TerminalCard*>& cards, const json::Value& saved) {
  json::Value new_entries = json::Value::array();
  std::set<std::string> profiles_seen;
  std::set<std::string> replaced;  // new aliases and the saved profiles the cards show
  for (const TerminalCard* card : cards) {
    if (zorvane::text::trim(card->alias).empty() || zorvane::text::trim(card->person).empty()) {
      throw zorvane::ValueError("Preencha apelido e pessoa para cada Profit.");
    }
    if (!card->confirmed) {
      throw zorvane::ValueError("Confirme a pessoa no Profit de PID " + std::to_string(card->pid) + " antes de salvar.");
    }
    if (card->profile != NEW_PROFILE) {
      if (!profiles_seen.insert(card->profile).second) {
        throw zorvane::ValueError("O mesmo perfil salvo foi atribuído a duas instâncias.");
      }
      replaced.insert(card->profile);
    }
    json::Value binding = binding_of(*card);
    replaced.insert(binding.at("alias").get<std::string>());
    new_entries.push_back(std::move(binding));
  }

  json::Value kept = json::Value::array();
  for (const json::Value& binding : saved) {
    const auto alias = binding.find("alias");
    const bool named = alias != binding.end() && alias->is_string() && replaced.contains(alias->get<std::string>());
    if (!named) kept.push_back(binding);
  }
  for (json::Value& entry : new_entries) kept.push_back(std::move(entry));
  json::Value plan = zorvane::config::empty_config();
  plan["bindings"] = std::move(kept);
  zorvane::config::validate(plan);
  return plan;
}

PlanOutcome CopySession::write_plan() {
  if (config_error) {
    return {{},
            Refusal<PlanStep>{PlanStep::blocked, std::make_exception_ptr(zorvane::RuntimeError(
                                                     "A configuração anterior está inválida. Corrija ou faça backup "
                                                     "dela antes de salvar outro plano."))}};
  }
  if (_card_order.empty()) {
    return {{}, Refusal<PlanStep>{PlanStep::no_terminal,
                                  std::make_exception_ptr(zorvane::ValueError("Nenhum Profit foi detectado."))}};
  }
  reconcile_sources();
  const std::vector<TerminalCard*> cards = ordered_cards();
  std::filesystem::path written;
  json::Value plan;
  try {
    plan = merged_plan(cards, bindings);
    std::set<std::string> running;
    for (const zorvane::Instance& instance : zorvane::discover()) running.insert(instance.runtime_key());
    for (const TerminalCard* card : cards) {
      if (!running.contains(card->instance.runtime_key())) {
        throw zorvane::ValueError("Uma instância do Profit mudou ou fechou. Atualize a detecção e confira novamente.");
      }
    }
    written = config_path_ ? zorvane::config::save(plan, *config_path_) : zorvane::config::save(plan);
  } catch (const zorvane::ValueError&) {
    return {{}, Refusal<PlanStep>{PlanStep::refused, std::current_exception()}};
  } catch (const zorvane::OsError&) {
    return {{}, Refusal<PlanStep>{PlanStep::refused, std::current_exception()}};
  }
  bindings = plan.at("bindings");
  set_status("Plano salvo em " + zorvane::file_io::path_text(written) + ".");
  return {written, std::nullopt};
}

}  // namespace app::session
