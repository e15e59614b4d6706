#include "app/desktop/host.hpp"

#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "app/diagnostics_log.hpp"
#include "app/engine/activation.hpp"
#include "app/engine/routes.hpp"
#include "app/engine/sync_pass.hpp"
#include "app/paths.hpp"
#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace app::desktop {

using zorvane::OrderLink;
using zorvane::config::FAMILIES;
using zorvane::vcl::OrderSnapshot;

namespace {

constexpr std::string_view NEW_PROFILE = "Novo perfil";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

long current_process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// The saved form of a multiplier, as config.json holds it.
zorvane::json::Value saved_multiplier_value(const std::string& text) {
  const zorvane::SavedMultiplier saved = zorvane::saved_multiplier(text);
  if (const auto* whole = std::get_if<std::int64_t>(&saved)) return *whole;
  return std::get<std::string>(saved);
}

}  // namespace

DesktopHost::DesktopHost(DesktopUi& ui, std::filesystem::path link_path) : ui_(ui) {
  background_cancel = [] { return true; };
  _link_path = std::move(link_path);
  _log_event("INÍCIO pid=" + std::to_string(current_process_id()) +
             " portátil=" + (_is_packaged_runtime() ? "True" : "False") +
             " vínculos=" + zorvane::file_io::path_text(_link_path));
  _order_links.clear();
  _inactive_order_links = std::vector<OrderLink>{};
}

DesktopHost::~DesktopHost() {
  cancel_poll();
}

void DesktopHost::cancel_poll() {
  if (!_poll_job) return;
  try {
    ui_.after_cancel(*_poll_job);
  } catch (const std::exception&) {
    // A timer the toolkit no longer knows has nothing left to cancel.
  }
  _poll_job.reset();
}

void DesktopHost::load_plan() { load_plan(zorvane::config::default_path()); }

void DesktopHost::load_plan(const std::filesystem::path& config_path) {
  config_error.reset();
  try {
    bindings = zorvane::config::load(config_path).at("bindings");
  } catch (const zorvane::ValueError& e) {
    bindings = zorvane::json::Value::array();
    config_error = e.what();
  } catch (const zorvane::OsError& e) {
    bindings = zorvane::json::Value::array();
    config_error = e.what();
  }
}

engine::Routes DesktopHost::_collect_routes() {
  std::vector<engine::RouteCard> cards;
  for (const CardValues& row : ui_.rows()) {
    engine::RouteCard card{row.instance, row.alias, {}};
    for (std::size_t f = 0; f < FAMILY_COUNT; ++f)
      card.families[f] = engine::RouteCard::Family{row.roles[f], row.multipliers[f], row.sources[f]};
    cards.push_back(std::move(card));
  }
  return engine::collect_routes(cards);
}

void DesktopHost::_log_event(std::string_view message) { append_diagnostics_line(_link_path, "app_events.log", message); }

void DesktopHost::log_copy_error(const std::exception& error) {
  append_diagnostics_line(_link_path, "copy_errors.log", std::string(zorvane::kind_name_of(error)) + ": " + error.what());
}

void DesktopHost::_stop_copy(const std::string& message) {
  copy_active = false;
  _stop_reason = message;
  _log_event("PAUSA " + message);
  cancel_poll();
  copy_instance_.release();
  ui_.set_status(message);
  ui_._update_banner();
}

// ---- activation ----

bool DesktopHost::activate_checks(engine::Routes& routes, std::vector<engine::MasterGroup>& active_groups) {
  if (ui_.rows().empty()) {
    ui_.showerror("Sem instâncias", "Nenhum Profit detectado.");
    return false;
  }
  try {
    routes = _collect_routes();
  } catch (const zorvane::ValueError& e) {
    ui_.showerror("Multiplicador inválido", e.what());
    return false;
  }
  if (const auto lines = engine::unassigned_slave_lines(routes); !lines.empty()) {
    ui_.showerror("Master não selecionada", join(lines, "\n"));
    return false;
  }
  // Two masters behind one label would each feed the same slaves.
  if (const auto duplicate = engine::duplicate_master_label(routes)) {
    ui_.showerror("Masters com o mesmo nome",
                  "Masters com o mesmo nome em " + duplicate->first + ": " + duplicate->second);
    return false;
  }
  active_groups = engine::active_master_groups(routes);
  if (active_groups.empty()) {
    ui_.showerror("Rotas incompletas", engine::INCOMPLETE_ROUTES);
    return false;
  }
  if (const auto unready = engine::first_unready_terminal(active_groups, capabilities)) {
    ui_.showerror("Instância não liberada", "Profit PID " + std::to_string(unready->pid) + " (" + unready->family +
                                                ") não está liberado no Simulador:\n" + unready->reason);
    return false;
  }
  return true;
}

// Each stored link of a current route against what both terminals show now.
bool DesktopHost::reconcile_links(const std::vector<engine::MasterGroup>& active_groups) {
  const auto refusal = engine::reconcile_order_links(*this, engine::route_multipliers(active_groups), settled_notes_);
  for (const std::string& note : settled_notes_) _log_event(note);
  if (refusal) ui_.set_status(*refusal);
  return !refusal;
}

// The master orders open now, so that no pass copies them. A master that
// cannot be read refuses activation: without its baseline every order it
// holds would be copied as new.
bool DesktopHost::take_baseline(const std::vector<engine::MasterGroup>& active_groups) {
  try {
    engine::take_baseline(*this, active_groups);
  } catch (const zorvane::RuntimeError& e) {
    ui_.set_status(e.what());
    return false;
  } catch (const zorvane::OsError& e) {
    ui_.set_status(e.what());
    return false;
  }
  return true;
}

void DesktopHost::toggle_copy() {
  if (copy_active) {
    _stop_copy("Cópia pausada pelo usuário.");
    return;
  }
  engine::Routes routes;
  std::vector<engine::MasterGroup> active_groups;
  if (!activate_checks(routes, active_groups)) return;

  bool acquired = false;
  try {
    acquired = copy_instance_.try_acquire();
  } catch (const zorvane::OsError& e) {
    ui_.showerror("Outra instância do Veltrano", e.what());
    return;
  }
  if (!acquired) {
    ui_.showerror("Outra instância do Veltrano", engine::OTHER_INSTANCE_COPYING);
    return;
  }
  bool passed = false;
  try {
    passed = load_links(routes, active_groups) && reconcile_links(active_groups) && take_baseline(active_groups);
  } catch (...) {
    copy_instance_.release();
    throw;
  }
  if (!passed) {
    copy_instance_.release();
    return;
  }

  baseline_since_detection_ = true;
  cancel_poll();
  _stop_reason.clear();
  copy_active = true;
  _log_event("CÓPIA ATIVADA");
  ui_._update_banner();
  std::string activated = "Cópia ativada no Simulador. Monitorando posições e novas ordens abertas.";
  for (const std::string& note : settled_notes_) activated += " " + note;
  ui_.set_status(activated);
  _poll_copy();
}

// The stored links and records, once what this program holds is saved:
// the links of the current routes become the live table, the others are
// kept for saving; late copies are linked, restarted terminals followed.
bool DesktopHost::load_links(const engine::Routes& routes, const std::vector<engine::MasterGroup>& active_groups) {
  settled_notes_.clear();
  try {
    engine::save_held_copies(*this);
  } catch (const zorvane::OsError& e) {
    ui_.showerror("Vínculos não salvos", std::string("Cópia bloqueada: ") + e.what());
    return false;
  }
  engine::StoredCopies stored;
  // A file with one key twice is refused: one of the two would be dropped.
  try {
    stored = engine::load_stored_copies(_link_path);
  } catch (const zorvane::ValueError& e) {
    ui_.showerror("Vínculos inválidos", std::string("Cópia bloqueada: ") + e.what());
    return false;
  } catch (const zorvane::RuntimeError& e) {
    ui_.showerror("Vínculos inválidos", std::string("Cópia bloqueada: ") + e.what());
    return false;
  } catch (const zorvane::OsError& e) {
    ui_.showerror("Vínculos inválidos", std::string("Cópia bloqueada: ") + e.what());
    return false;
  }
  // A terminal that cannot be read refuses, as the baseline does.
  engine::SettledCopies settled;
  try {
    settled = engine::settle_stored_copies(*this, std::move(stored), routes, active_groups);
  } catch (const zorvane::RuntimeError& e) {
    ui_.set_status(e.what());
    return false;
  } catch (const zorvane::OsError& e) {
    ui_.set_status(e.what());
    return false;
  }
  settled_notes_ = std::move(settled.notes);
  if (settled.refusal) {
    for (const std::string& note : settled_notes_) _log_event(note);
    ui_.set_status(*settled.refusal);
    return false;
  }
  return true;
}

// ---- polling and the manual pass ----

void DesktopHost::_poll_copy() {
  if (!copy_active) return;
  std::vector<std::string> actions;
  try {
    actions = engine::_sync_once(*this);
  } catch (const zorvane::OrderTemporarilyUnavailable& e) {
    ui_.set_status(std::string("Cópia ativa; aguardando a ordem aparecer no Profit: ") + e.what());
    _poll_job = ui_.after(POLL_DELAY_AFTER_UNAVAILABLE, [this] {
      _poll_job.reset();
      _poll_copy();
    });
    return;
  } catch (const std::exception& e) {
    log_copy_error(e);
    _stop_copy(std::string("Cópia pausada por segurança: ") + e.what());
    return;
  }
  if (!actions.empty()) ui_.set_status("Última replicação: " + join(actions, " | "));
  _poll_job = ui_.after(POLL_DELAY, [this] {
    _poll_job.reset();
    _poll_copy();
  });
}

void DesktopHost::sync_now() {
  if (!baseline_since_detection_) {
    ui_.set_status("Ative a cópia ao menos uma vez antes de sincronizar.");
    return;
  }
  std::vector<std::string> actions;
  try {
    actions = engine::_sync_once(*this);
  } catch (const zorvane::OrderTemporarilyUnavailable& e) {
    ui_.set_status(std::string("Erro na sincronização: ") + e.what());
    return;
  } catch (const std::exception& e) {
    // A failed pass may have sent something; an active copy must not go
    // on as if it had not.
    if (copy_active) {
      log_copy_error(e);
      _stop_copy(std::string("Cópia pausada por segurança: ") + e.what());
    }
    if (dynamic_cast<const zorvane::Error*>(&e) == nullptr) throw;
    ui_.set_status(std::string("Erro na sincronização: ") + e.what());
    return;
  }
  ui_.set_status(actions.empty() ? std::string("Posições e ordens já estão sincronizadas.")
                                 : "Sincronizado: " + join(actions, " | "));
}

// ---- plan saving ----

void DesktopHost::save_plan() {
  if (config_error) {
    ui_.showerror("Salvamento bloqueado",
                  "A configuração anterior está inválida. Corrija ou faça backup dela antes de salvar outro plano.");
    return;
  }
  const std::vector<CardValues> rows = ui_.rows();
  if (rows.empty()) {
    ui_.showerror("Sem instâncias", "Nenhum Profit foi detectado.");
    return;
  }
  zorvane::json::Value document;
  std::filesystem::path written;
  try {
    std::vector<zorvane::json::Value> fresh;
    std::set<std::string> chosen_profiles;
    for (const CardValues& row : rows) {
      const std::string alias = zorvane::text::trim(row.alias);
      const std::string person = zorvane::text::trim(row.person);
      if (alias.empty() || person.empty()) throw zorvane::ValueError("Preencha apelido e pessoa para cada Profit.");
      if (!row.confirmed)
        throw zorvane::ValueError("Confirme a pessoa no Profit de PID " + std::to_string(row.instance.pid) +
                                  " antes de salvar.");
      if (row.profile != NEW_PROFILE && !chosen_profiles.insert(row.profile).second)
        throw zorvane::ValueError("O mesmo perfil salvo foi atribuído a duas instâncias.");
      zorvane::json::Value binding = zorvane::json::Value::object();
      binding["alias"] = alias;
      binding["person_hint"] = person;
      binding["executable"] = row.instance.executable;
      zorvane::json::Value roles = zorvane::json::Value::object();
      zorvane::json::Value multipliers = zorvane::json::Value::object();
      zorvane::json::Value sources = zorvane::json::Value::object();
      for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
        const std::string family(FAMILIES[f]);
        roles[family] = row.roles[f];
        multipliers[family] = saved_multiplier_value(row.multipliers[f]);
        sources[family] = row.roles[f] == "SLAVE" ? zorvane::text::trim(row.sources[f]) : std::string();
      }
      binding["roles"] = std::move(roles);
      binding["multipliers"] = std::move(multipliers);
      binding["sources"] = std::move(sources);
      fresh.push_back(std::move(binding));
    }
    std::set<std::string> claimed = chosen_profiles;
    for (const auto& binding : fresh) claimed.insert(binding["alias"].get<std::string>());
    zorvane::json::Value kept_and_new = zorvane::json::Value::array();
    for (const auto& binding : bindings) {
      const auto alias = binding.find("alias");
      if (alias != binding.end() && alias->is_string() && claimed.contains(alias->get<std::string>())) continue;
      kept_and_new.push_back(binding);
    }
    for (auto& binding : fresh) kept_and_new.push_back(std::move(binding));
    document = zorvane::config::empty_config();
    document["bindings"] = std::move(kept_and_new);
    zorvane::config::validate(document);
    std::set<std::string> running;
    for (const zorvane::Instance& instance : zorvane::discover()) running.insert(instance.runtime_key());
    for (const CardValues& row : rows) {
      if (!running.contains(row.instance.runtime_key()))
        throw zorvane::ValueError("Uma instância do Profit mudou ou fechou. Atualize a detecção e confira novamente.");
    }
    written = zorvane::config::save(document);
  } catch (const zorvane::ValueError& e) {
    ui_.showerror("Plano não salvo", e.what());
    return;
  } catch (const zorvane::OsError& e) {
    ui_.showerror("Plano não salvo", e.what());
    return;
  }
  bindings = document["bindings"];
  ui_.set_status("Plano salvo em " + zorvane::file_io::path_text(written) + ".");
  ui_.showinfo("Plano salvo", "Configuração salva com sucesso.");
}

}  // namespace app::desktop
