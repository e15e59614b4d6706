// Detection: every running terminal probed at once, one card rebuilt per
// terminal, a saved profile applied where exactly one fits; the card
// telemetry; and profile application.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/engine/family.hpp"
#include "app/engine/parallel.hpp"
#include "ui_web/controller.hpp"
#include "ui_web/page_values.hpp"
#include "zorvane/adapter/readiness.hpp"
#include "zorvane/native_probe.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace ui_web {
namespace {

constexpr const char* UNAVAILABLE = "Integração indisponível: ";

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

double two_decimals(double value) { return std::round(value * 100.0) / 100.0; }

std::string folded(std::string_view text) { return zorvane::text::casefold(text); }

// A terminal's probe ended early: what it reached, and the error's text.
TerminalInspection unavailable(const zorvane::adapter::Capability& capability, const std::string& message) {
  TerminalInspection r;
  r.capability = capability;
  r.diagnostic = UNAVAILABLE + message;
  return r;
}

}  // namespace

TerminalInspection WebCopyController::_inspect_one(const zorvane::Instance& instance) {
  zorvane::adapter::Capability capability = zorvane::adapter::unverified_capability(instance.pid);
  double latency = 0.0;
  try {
    capability = zorvane::adapter::inspect(instance);
    latency = zorvane::probe_communication(instance);
  } catch (const zorvane::RuntimeError& e) {
    return unavailable(capability, e.what());
  } catch (const zorvane::OsError& e) {
    return unavailable(capability, e.what());
  }
  TerminalInspection r;
  r.capability = capability;
  r.latency = latency;
  r.chart_count = capability.chart_panels;
  try {
    r.snaps = zorvane::vcl::read_routing_snapshot(instance.pid);
    std::int64_t visible = 0;
    std::set<std::string> assets;  // std::string orders by byte, which is code-point order in UTF-8
    for (const auto& target : zorvane::vcl::find_chart_trading_targets(instance.pid)) {
      if (!target.form_visible) continue;
      ++visible;
      if (!target.asset.empty()) assets.insert(target.asset);
    }
    if (visible > 0) r.chart_count = visible;
    r.boletas.assign(assets.begin(), assets.end());
  } catch (const zorvane::RuntimeError&) {
    r.boletas.clear();
    r.chart_count = capability.chart_panels;
  } catch (const zorvane::OsError&) {
    r.boletas.clear();
    r.chart_count = capability.chart_panels;
  }
  char latency_text[64];
  std::snprintf(latency_text, sizeof latency_text, "%.2f", latency);
  r.diagnostic = std::string("Comunicação OK (") + latency_text + " ms) · " + std::to_string(r.chart_count) +
                 " gráfico(s) · " + capability.reason;
  return r;
}

json::Value WebCopyController::refresh() {
  std::lock_guard hold(_lock);
  // The first detection ends the start-up phase, also when it fails.
  struct EndInitializing {
    bool& flag;
    ~EndInitializing() { flag = false; }
  } end_initializing{initializing};

  if (copy_active) _stop_copy(DETECTION_PAUSE);
  // The terminals are found anew: the links and the baseline belong to the
  // ones found before.
  activated_since_detection_ = false;
  capabilities.clear();
  _latencies.clear();
  _real_accounts_detected = false;
  _sim_accounts_detected = false;
  cards_state.clear();
  _card_order.clear();
  instances = zorvane::discover();
  if (instances.empty()) {
    status = "Nenhuma instância detectada. Nenhuma ordem pode ser enviada.";
    initializing = false;
    return get_state();
  }

  std::vector<std::function<TerminalInspection()>> tasks;
  tasks.reserve(instances.size());
  for (const zorvane::Instance& instance : instances) tasks.emplace_back([instance] { return _inspect_one(instance); });
  const auto outcomes = app::engine::_run_parallel(tasks);

  for (std::size_t i = 0; i < instances.size(); ++i) {
    const zorvane::Instance& instance = instances[i];
    TerminalInspection probe;
    if (outcomes[i].ok()) {
      probe = *outcomes[i].result;
    } else {
      const std::string message = message_of(outcomes[i].error);
      probe.capability = zorvane::adapter::unverified_capability(instance.pid);
      probe.capability.reason = message;
      probe.diagnostic = UNAVAILABLE + message;
    }
    capabilities[instance.pid] = probe.capability;
    if (probe.latency) _latencies[instance.pid] = *probe.latency;
    const zorvane::vcl::ProcessRoutingSnapshot* account = probe.snaps.empty() ? nullptr : &probe.snaps.front();
    if (account != nullptr) {
      (zorvane::adapter::_is_simulator(*account) ? _sim_accounts_detected : _real_accounts_detected) = true;
    }

    WebCard card;
    card.number = static_cast<std::int64_t>(i) + 1;
    card.pid = instance.pid;
    card.instance = instance;
    card.title = instance.title.empty() ? "(sem título)" : instance.title;
    card.executable = instance.executable;
    card.runtime_key = instance.runtime_key();
    if (account != nullptr) {
      card.account_id = account->account_id;
      card.broker_name = account->broker_name;
    }
    card.boletas = probe.boletas;
    card.chart_count = probe.chart_count;
    if (probe.latency) card.latency = two_decimals(*probe.latency);
    card.can_execute = probe.capability.can_execute;
    card.reason = probe.capability.reason;
    card.diagnostic = probe.diagnostic;
    // A terminal probed twice (a pid reused between discovery and now) keeps one card.
    const bool first = cards_state.find(instance.pid) == cards_state.end();
    WebCard& stored = cards_state[instance.pid] = std::move(card);
    if (first) _card_order.push_back(instance.pid);
    update_card_telemetry_locked(instance.pid, probe.snaps);

    const std::string executable = folded(instance.executable);
    const json::Value* match = nullptr;
    int matches = 0;
    for (const json::Value& binding : bindings) {
      if (folded(detail::member_text(binding, "executable")) != executable) continue;
      ++matches;
      match = &binding;
    }
    if (matches == 1) {
      _apply_profile_to_card_locked(stored, detail::member_text(*match, "alias"));
      if (probe.capability.can_execute) stored.confirmed = true;
    }
  }

  _reconcile_sources_locked();
  const bool all_ready = std::all_of(capabilities.begin(), capabilities.end(),
                                     [](const auto& entry) { return entry.second.can_execute; });
  status = all_ready ? "Todas as instâncias verificadas. Clique em 'Ativar cópia' quando quiser iniciar."
                     : "Algumas instâncias ainda não estão liberadas para envio.";
  initializing = false;
  return get_state();
}

void WebCopyController::update_card_telemetry_locked(platform::Pid pid, const app::engine::Snapshots& snaps) {
  const auto it = cards_state.find(pid);
  if (it == cards_state.end()) return;
  PerFamily<std::int64_t> positions{};
  std::int64_t total = 0;
  std::int64_t open = 0;
  for (const auto& snap : snaps) {
    for (const auto& position : snap.positions) {
      for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
        if (app::engine::in_family(position.asset, FAMILIES[f])) positions[f] += position.net_quantity;
      }
    }
    for (const auto& order : snap.orders_today) {
      ++total;
      if (order.is_open()) ++open;
    }
  }
  it->second.positions = positions;
  it->second.orders_total = total;
  it->second.orders_open = open;
}

json::Value WebCopyController::refresh_telemetry() {
  std::lock_guard hold(_lock);
  if (!instances.empty() && !copy_active) {
    std::vector<std::function<app::engine::Snapshots()>> tasks;
    tasks.reserve(instances.size());
    for (const zorvane::Instance& instance : instances) {
      tasks.emplace_back([pid = instance.pid] { return zorvane::vcl::read_routing_snapshot(pid); });
    }
    const auto outcomes = app::engine::_run_parallel(tasks);
    for (std::size_t i = 0; i < instances.size(); ++i) {
      if (outcomes[i].ok()) update_card_telemetry_locked(instances[i].pid, *outcomes[i].result);
    }
  }
  return get_state();
}

void WebCopyController::_apply_profile_to_card_locked(WebCard& card, const std::string& profile_alias) {
  if (profile_alias == NEW_PROFILE) {
    card.profile = NEW_PROFILE;
    return;
  }
  const json::Value* binding = nullptr;
  for (const json::Value& candidate : bindings) {
    const auto alias = candidate.find("alias");
    if (alias != candidate.end() && alias->is_string() && alias->get_ref<const std::string&>() == profile_alias) {
      binding = &candidate;
      break;
    }
  }
  if (binding == nullptr) throw zorvane::ValueError("Perfil '" + profile_alias + "' não encontrado.");
  if (folded(detail::member_text(*binding, "executable")) != folded(card.executable)) {
    throw zorvane::ValueError("O caminho do Profit difere do perfil salvo. Revise antes de vincular.");
  }
  card.profile = profile_alias;
  card.alias = profile_alias;
  card.person = detail::member_text(*binding, "person_hint");
  const auto family_value = [&](const char* key, std::size_t f) -> const json::Value* {
    const auto map = binding->find(key);
    if (map == binding->end() || !map->is_object()) return nullptr;
    const auto entry = map->find(std::string(FAMILIES[f]));
    return entry == map->end() ? nullptr : &*entry;
  };
  for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
    const json::Value* role = family_value("roles", f);
    card.roles[f] = role != nullptr && detail::truthy(*role) ? detail::text_form(*role) : ROLE_OFF;
    const json::Value* multiplier = family_value("multipliers", f);
    card.multipliers[f] = multiplier != nullptr && !multiplier->is_null() ? detail::text_form(*multiplier) : "1";
    const json::Value* source = family_value("sources", f);
    card.sources[f] = source != nullptr ? zorvane::text::trim(detail::text_or_empty(*source)) : "";
  }
}

}  // namespace ui_web
