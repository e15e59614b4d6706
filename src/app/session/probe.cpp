#include "app/session/probe.hpp"

#include <cstdio>
#include <set>

#include "app/session/texts.hpp"
#include "zorvane/adapter/readiness.hpp"
#include "zorvane/native_probe.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace app::session {
namespace {

TerminalInspection ended_early(const zorvane::adapter::Capability& capability, const std::string& message) {
  TerminalInspection r;
  r.capability = capability;
  r.diagnostic = PROBE_UNAVAILABLE + message;
  return r;
}

// The accounts, then the visible tickets: the distinct assets (std::string
// orders by byte, which is code-point order in UTF-8) and their count.
void read_accounts_and_tickets(const zorvane::Instance& instance, TerminalInspection& r) {
  r.snaps = zorvane::vcl::read_routing_snapshot(instance.pid);
  std::int64_t visible = 0;
  std::set<std::string> assets;
  for (const auto& target : zorvane::vcl::find_chart_trading_targets(instance.pid)) {
    if (!target.form_visible) continue;
    ++visible;
    if (!target.asset.empty()) assets.insert(target.asset);
  }
  if (visible > 0) r.chart_count = visible;
  r.boletas.assign(assets.begin(), assets.end());
}

}  // namespace

TerminalInspection _inspect_one(const zorvane::Instance& instance) {
  zorvane::adapter::Capability capability = zorvane::adapter::unverified_capability(instance.pid);
  double latency = 0.0;
  try {
    capability = zorvane::adapter::inspect(instance);
    latency = zorvane::probe_communication(instance);
  } catch (const zorvane::RuntimeError& e) {
    return ended_early(capability, e.what());
  } catch (const zorvane::OsError& e) {
    return ended_early(capability, e.what());
  }
  TerminalInspection r;
  r.capability = capability;
  r.latency = latency;
  r.chart_count = capability.chart_panels;
  try {
    read_accounts_and_tickets(instance, r);
  } catch (const zorvane::RuntimeError&) {
    r.boletas.clear();
    r.chart_count = capability.chart_panels;
  } catch (const zorvane::OsError&) {
    r.boletas.clear();
    r.chart_count = capability.chart_panels;
  }
  r.diagnostic = "Comunicação OK (" + two_decimals(latency) + " ms) · " + std::to_string(r.chart_count) +
                 " gráfico(s) · " + capability.reason;
  return r;
}

TerminalInspection failed_inspection(const zorvane::Instance& instance, const std::string& message) {
  zorvane::adapter::Capability capability = zorvane::adapter::unverified_capability(instance.pid);
  capability.reason = message;
  return ended_early(capability, message);
}

CardTelemetry telemetry_of(const engine::Snapshots& snaps) {
  CardTelemetry t;
  for (const auto& snap : snaps) {
    for (const auto& position : snap.positions) {
      for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
        if (engine::in_family(position.asset, FAMILIES[f])) t.positions[f] += position.net_quantity;
      }
    }
    for (const auto& order : snap.orders_today) {
      ++t.orders_total;
      if (order.is_open()) ++t.orders_open;
    }
  }
  return t;
}

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace app::session
