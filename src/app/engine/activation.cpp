#include "app/engine/activation.hpp"

#include <unordered_set>
#include <utility>

#include "app/engine/family.hpp"
#include "app/engine/keys.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace app::engine {
namespace {

// The first order of today, snapshot by snapshot, with both identifiers.
const OrderSnapshot* find_order(const Snapshots& snaps, std::int64_t profit_id, const std::string& order_id) {
  for (const auto& snap : snaps) {
    for (const OrderSnapshot& order : snap.orders_today) {
      if (order.profit_id == profit_id && order.order_id == order_id) return &order;
    }
  }
  return nullptr;
}

std::optional<std::string> reconcile_link(const OrderLink& link, const RouteMultipliers& multipliers) {
  const Snapshots master_snaps = zorvane::vcl::read_routing_snapshot(static_cast<platform::Pid>(link.master_pid));
  const OrderSnapshot* master = find_order(master_snaps, link.master_profit_id, link.master_order_id);
  if (master != nullptr && master->is_native_oco_exit()) return std::nullopt;
  const bool master_open = master != nullptr && master->is_open();

  const Snapshots slave_snaps = zorvane::vcl::read_routing_snapshot(static_cast<platform::Pid>(link.slave_pid));
  const OrderSnapshot* slave = find_order(slave_snaps, link.slave_profit_id, link.slave_order_id);
  const bool slave_open = slave != nullptr && slave->is_open();

  const std::string slave_pid = std::to_string(link.slave_pid);
  if (!master_open && slave_open) {
    return "Cópia não ativada: a ordem " + link.master_order_id +
           " do master foi encerrada, mas a ordem vinculada no Profit PID " + slave_pid +
           " ainda está aberta. Cancele a ordem vinculada antes de continuar.";
  }
  if (!master_open) return std::nullopt;
  if (!slave_open) {
    return "Cópia não ativada: ordem " + link.master_order_id +
           " segue aberta no master, mas a ordem vinculada no Profit PID " + slave_pid +
           " foi encerrada. É preciso reconciliar antes de continuar.";
  }
  // A live link's pair is a route of the active groups, so it has a multiplier.
  const Decimal& multiplier = multipliers.at({link.master_pid, link.slave_pid, link.asset.substr(0, 3)});
  const std::int64_t expected = zorvane::scaled_contracts(master->leaves_quantity, multiplier);
  if (slave->leaves_quantity != expected) {
    return "Cópia não ativada: a ordem " + link.master_order_id + " tem " + std::to_string(slave->leaves_quantity) +
           " contrato(s) na escrava, mas o novo multiplicador pede " + std::to_string(expected) +
           ". Cancele/reconcilie essa ordem antes de iniciar.";
  }
  return std::nullopt;
}

}  // namespace

std::vector<MasterGroup> active_master_groups(const Routes& routes) {
  std::vector<MasterGroup> active;
  for (MasterGroup& group : _iter_master_groups(routes)) {
    if (!group.assigned_slaves.empty()) active.push_back(std::move(group));
  }
  return active;
}

std::vector<std::string> unassigned_slave_lines(const Routes& routes) {
  std::vector<std::string> lines;
  for (const UnassignedSlave& slave : _unassigned_slaves(routes)) {
    std::string line = slave.family + ": conta " + slave.slave_label;
    line += slave.source_alias.empty() ? " sem Master selecionada"
                                       : " aponta para '" + slave.source_alias + "' (não é MASTER)";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<UnreadyTerminal> first_unready_terminal(
    const std::vector<MasterGroup>& groups, const std::map<platform::Pid, zorvane::adapter::Capability>& capabilities) {
  for (const MasterGroup& group : groups) {
    std::vector<platform::Pid> pids{group.master.instance.pid};
    for (const AssignedSlave& slave : group.assigned_slaves) pids.push_back(slave.instance.pid);
    for (const platform::Pid pid : pids) {
      const auto it = capabilities.find(pid);
      if (it == capabilities.end()) return UnreadyTerminal{pid, group.family, "desconhecido"};
      if (!it->second.can_execute) return UnreadyTerminal{pid, group.family, it->second.reason};
    }
  }
  return std::nullopt;
}

std::vector<OrderLink> load_activation_links(const std::filesystem::path& path) {
  std::vector<OrderLink> links = zorvane::load_order_links(path);
  std::unordered_set<OrderLinkKey> keys;
  for (const OrderLink& link : links) {
    if (!keys.insert(OrderLinkKey{link.master_pid, link.master_order_id, link.slave_pid}).second) {
      throw zorvane::RuntimeError("Arquivo de vínculos com ordem repetida: " + link.master_order_id);
    }
  }
  return links;
}

void install_activation_links(CopyEngineHost& host, const std::vector<OrderLink>& links, const Routes& routes) {
  auto [active, inactive] = _partition_order_links_for_routes(links, routes);
  host._inactive_order_links = std::move(inactive);
  host._order_links.clear();
  for (OrderLink& link : active) {
    OrderLinkKey key{link.master_pid, link.master_order_id, link.slave_pid};
    host._order_links.insert_or_assign(std::move(key), std::move(link));
  }
}

RouteMultipliers route_multipliers(const std::vector<MasterGroup>& groups) {
  RouteMultipliers multipliers;
  for (const MasterGroup& group : groups) {
    for (const AssignedSlave& slave : group.assigned_slaves) {
      multipliers.insert_or_assign({group.master.instance.pid, slave.instance.pid, group.family}, slave.multiplier);
    }
  }
  return multipliers;
}

std::optional<std::string> reconcile_order_links(const CopyEngineHost& host, const RouteMultipliers& multipliers) {
  for (const auto& [key, link] : host._order_links) {
    if (auto refusal = reconcile_link(link, multipliers)) return refusal;
  }
  return std::nullopt;
}

void take_baseline(CopyEngineHost& host, const std::vector<MasterGroup>& groups) {
  std::vector<Snapshots> reads;
  reads.reserve(groups.size());
  for (const MasterGroup& group : groups) reads.push_back(zorvane::vcl::read_routing_snapshot(group.master.instance.pid));

  host._tracked_open_orders.clear();
  host._synced_order_keys.clear();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const MasterGroup& group = groups[g];
    for (const auto& snap : reads[g]) {
      for (const OrderSnapshot& order : snap.orders_today) {
        if (!order.is_open() || !in_family(order.asset, group.family) || order.is_native_oco_exit()) continue;
        const OrderKey key{group.master.instance.pid, order_part(order)};
        host._tracked_open_orders.insert_or_assign(key, order);
        for (const AssignedSlave& slave : group.assigned_slaves) {
          host._synced_order_keys.insert(link_key(key, slave.instance.pid));
        }
      }
    }
  }
  host._unconfirmed_order_keys.clear();
  host._pending_corrections.clear();
  host._unavailable_since.clear();
}

bool CopyInstanceLock::try_acquire() {
  if (handle_ != 0) return true;
  platform::WinApi& api = platform::api();
  const platform::Handle handle = api.create_mutex_w(name_, 0);
  const std::uint32_t error = api.get_last_error();
  if (handle == 0) {
    throw zorvane::OsError("Não foi possível verificar se outra instância do Veltrano está copiando (erro " +
                               std::to_string(error) + "); cópia não ativada",
                           static_cast<int>(error));
  }
  if (error == platform::win::ERROR_ALREADY_EXISTS) {
    api.close_handle(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

void CopyInstanceLock::release() noexcept {
  if (handle_ == 0) return;
  try {
    platform::api().close_handle(handle_);
  } catch (...) {
    // No backend left (a test's desktop already gone): nothing holds it.
  }
  handle_ = 0;
}

}  // namespace app::engine
