#include "app/engine/activation.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/engine/family.hpp"
#include "app/engine/group_pass.hpp"
#include "app/engine/keys.hpp"
#include "app/engine/late_copies.hpp"
#include "app/engine/messages.hpp"
#include "zorvane/adapter/order_entry.hpp"
#include "zorvane/config.hpp"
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

enum class LinkCheck { passes, slave_over };

std::optional<std::string> reconcile_link(const OrderLink& link, const RouteMultipliers& multipliers,
                                          LinkCheck& outcome) {
  outcome = LinkCheck::passes;
  const Snapshots master_snaps = zorvane::vcl::read_routing_snapshot(static_cast<platform::Pid>(link.master_pid));
  const OrderSnapshot* master = find_order(master_snaps, link.master_profit_id, link.master_order_id);
  if (master != nullptr && master->is_native_oco_exit()) return std::nullopt;
  const bool master_open = master != nullptr && master->is_open();

  const Snapshots slave_snaps = zorvane::vcl::read_routing_snapshot(static_cast<platform::Pid>(link.slave_pid));
  const OrderSnapshot* slave = find_order(slave_snaps, link.slave_profit_id, link.slave_order_id);
  const bool slave_open = slave != nullptr && slave->is_open();

  const std::string slave_pid = std::to_string(link.slave_pid);
  // A filled master order's copy, as it was sent, is the passes' to close:
  // it works out its fill's grace, then what is left is cancelled and the
  // net corrected.
  if (master != nullptr && detail::filled(*master) && slave_open && slave->quantity == link.quantity)
    return std::nullopt;
  if (!master_open && slave_open) {
    return "Cópia não ativada: a ordem " + link.master_order_id +
           " do master foi encerrada, mas a ordem vinculada no Profit PID " + slave_pid +
           " ainda está aberta. Cancele a ordem vinculada antes de continuar.";
  }
  if (!master_open) return std::nullopt;
  // The copy is over (filled or cancelled) while the master order works:
  // there is nothing left to follow, and nothing to copy again.
  if (slave != nullptr && !slave_open) {
    outcome = LinkCheck::slave_over;
    return std::nullopt;
  }
  if (slave == nullptr) {
    return "Cópia não ativada: ordem " + link.master_order_id +
           " segue aberta no master, mas a ordem vinculada no Profit PID " + slave_pid +
           " foi encerrada. É preciso reconciliar antes de continuar.";
  }
  // A live link's pair is a route of the active groups, so it has a multiplier.
  const Decimal& multiplier = multipliers.at({link.master_pid, link.slave_pid, link.asset.substr(0, 3)});
  // Fills on either side leave the copy as it was sent: it still stands
  // for the master order when it is the order sent (its whole quantity the
  // link's) and that quantity lies between the master's rest and its whole,
  // scaled. A new multiplier gives another range.
  const std::int64_t expected = zorvane::scaled_contracts(master->leaves_quantity, multiplier);
  const std::int64_t whole = zorvane::scaled_contracts(master->quantity, multiplier);
  if (slave->quantity != link.quantity || link.quantity < expected || link.quantity > whole) {
    return "Cópia não ativada: a ordem " + link.master_order_id + " tem " + std::to_string(slave->leaves_quantity) +
           " contrato(s) na escrava, mas o novo multiplicador pede " + std::to_string(expected) +
           ". Cancele/reconcilie essa ordem antes de iniciar.";
  }
  return std::nullopt;
}

// The (broker, account) pairs a terminal's snapshots show.
std::set<std::pair<std::uint64_t, std::string>> accounts_of(const Snapshots& snaps) {
  std::set<std::pair<std::uint64_t, std::string>> accounts;
  for (const auto& snap : snaps) accounts.insert({snap.broker_id, snap.account_id});
  return accounts;
}

std::vector<OrderSnapshot> orders_of(const Snapshots& snaps) {
  std::vector<OrderSnapshot> orders;
  for (const auto& snap : snaps) orders.insert(orders.end(), snap.orders_today.begin(), snap.orders_today.end());
  return orders;
}

// The terminals of the active groups, each read once.
struct RouteTerminals {
  std::map<std::int64_t, zorvane::Instance> instances;
  std::map<std::int64_t, Snapshots> snaps;

  // The pid a terminal no longer running now runs under: the one running
  // terminal logged into an account it was logged into.
  std::optional<std::int64_t> successor(std::int64_t pid, const std::vector<TerminalAccount>& known) const {
    if (instances.contains(pid)) return std::nullopt;
    std::set<std::pair<std::uint64_t, std::string>> was;
    for (const TerminalAccount& t : known) {
      if (t.pid == pid) was.insert({t.broker_id, t.account_id});
    }
    if (was.empty()) return std::nullopt;
    std::optional<std::int64_t> found;
    for (const auto& [running, terminal_snaps] : snaps) {
      const auto now = accounts_of(terminal_snaps);
      if (std::none_of(was.begin(), was.end(), [&](const auto& a) { return now.contains(a); })) continue;
      if (found) return std::nullopt;
      found = running;
    }
    return found;
  }
};

RouteTerminals read_route_terminals(const std::vector<MasterGroup>& groups) {
  RouteTerminals terminals;
  const auto add = [&](const zorvane::Instance& instance) {
    if (terminals.instances.emplace(instance.pid, instance).second)
      terminals.snaps.emplace(instance.pid, zorvane::vcl::read_routing_snapshot(instance.pid));
  };
  for (const MasterGroup& group : groups) {
    add(group.master.instance);
    for (const AssignedSlave& slave : group.assigned_slaves) add(slave.instance);
  }
  return terminals;
}

// The one order of the terminal with that order id and these terms.
std::optional<OrderSnapshot> order_with(const Snapshots& snaps, const std::string& order_id, const std::string& asset,
                                        std::int64_t side, std::int64_t order_type,
                                        std::optional<std::int64_t> quantity) {
  std::optional<OrderSnapshot> found;
  for (const OrderSnapshot& o : orders_of(snaps)) {
    if (o.order_id != order_id || o.asset != asset || o.side != side || o.order_type != order_type) continue;
    if (quantity && o.quantity != *quantity) continue;
    if (found) return std::nullopt;
    found = o;
  }
  return found;
}

std::string family_of_contract(const std::string& contract) {
  for (const std::string_view family : zorvane::config::FAMILIES) {
    if (in_family(contract, family)) return std::string(family);
  }
  return contract.substr(0, 3);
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

std::optional<std::string> reconcile_order_links(CopyEngineHost& host, const RouteMultipliers& multipliers,
                                                 std::vector<std::string>& notes) {
  std::vector<OrderLinkKey> over;
  std::optional<std::string> refusal;
  const std::vector<std::pair<OrderLinkKey, OrderLink>> links(host._order_links.begin(), host._order_links.end());
  for (const auto& [key, link] : links) {
    LinkCheck outcome = LinkCheck::passes;
    refusal = reconcile_link(link, multipliers, outcome);
    if (refusal) break;
    if (outcome == LinkCheck::slave_over) over.push_back(key);
  }
  for (const OrderLinkKey& key : over) {
    notes.push_back("Vínculo da ordem " + key.master_order_id + " com o Profit PID " + std::to_string(key.slave_pid) +
                    " retirado: a cópia já foi encerrada na escrava; a ordem conta como copiada.");
    host._order_links.erase(key);
    host._synced_order_keys.erase(key);
  }
  if (!over.empty()) save_host_links(host);
  return refusal;
}

void save_held_copies(CopyEngineHost& host) {
  if (!host._links_loaded) return;
  save_host_links(host);
  save_host_intents(host);
}

StoredCopies load_stored_copies(const std::filesystem::path& link_path) {
  StoredCopies stored;
  stored.links = load_activation_links(link_path);
  stored.intents = load_copy_intents(intents_path(link_path));
  return stored;
}

SettledCopies settle_stored_copies(CopyEngineHost& host, StoredCopies stored, const Routes& routes,
                                   const std::vector<MasterGroup>& groups) {
  SettledCopies settled;
  const double now = std::chrono::duration<double>(platform::api().monotonic_now()).count();
  const RouteTerminals terminals = read_route_terminals(groups);
  std::map<std::int64_t, std::string> labels;
  for (const MasterGroup& group : groups) {
    for (const AssignedSlave& slave : group.assigned_slaves) labels.emplace(slave.instance.pid, slave.label);
  }
  const std::vector<TerminalAccount>& known = stored.intents.terminals;

  // Links and records of a terminal that came back under another pid.
  std::vector<std::string> lost;
  for (OrderLink& link : stored.links) {
    if (const auto now = terminals.successor(link.slave_pid, known)) {
      const auto order = order_with(terminals.snaps.at(*now), link.slave_order_id, link.asset, link.side,
                                    link.order_type, link.quantity);
      if (!order) {
        lost.push_back(link.slave_order_id + " (Profit PID " + std::to_string(link.slave_pid) + " → " +
                       std::to_string(*now) + ")");
      } else {
        link.slave_pid = *now;
        link.slave_profit_id = order->profit_id;
      }
    }
    if (const auto now = terminals.successor(link.master_pid, known)) {
      const auto order =
          order_with(terminals.snaps.at(*now), link.master_order_id, link.asset, link.side, link.order_type, {});
      if (!order) {
        lost.push_back(link.master_order_id + " (Profit PID " + std::to_string(link.master_pid) + " → " +
                       std::to_string(*now) + ")");
      } else {
        link.master_pid = *now;
        link.master_profit_id = order->profit_id;
      }
    }
  }
  for (OrderIntent& record : stored.intents.orders) {
    if (const auto now = terminals.successor(record.slave_pid, known)) {
      record.slave_pid = *now;
      record.slave_started = terminals.instances.at(*now).started;
    }
    if (const auto now = terminals.successor(record.master_pid, known)) {
      if (const auto order = order_with(terminals.snaps.at(*now), record.master_order_id, record.asset, record.side,
                                        record.order_type, {})) {
        record.master_pid = *now;
        record.master_profit_id = order->profit_id;
      }
    }
  }
  if (!lost.empty()) {
    std::string names;
    for (std::size_t i = 0; i < lost.size(); ++i) names += (i == 0 ? "" : ", ") + lost[i];
    settled.refusal = "Cópia não ativada: um Profit voltou com outro PID, mas as ordens vinculadas " + names +
                      " não foram encontradas nele exatamente uma vez. É preciso reconciliar antes de continuar.";
  }
  std::unordered_set<OrderLinkKey> keys;
  for (const OrderLink& link : stored.links) {
    if (!keys.insert(OrderLinkKey{link.master_pid, link.master_order_id, link.slave_pid}).second && !settled.refusal)
      settled.refusal = "Arquivo de vínculos com ordem repetida: " + link.master_order_id;
  }

  // Late copies: each record against its slave's orders.
  std::map<std::int64_t, std::vector<OrderIntent>> by_slave;
  std::vector<OrderIntent> kept;
  for (const OrderIntent& record : stored.intents.orders) {
    if (keys.contains(record.key())) continue;  // linked already: its end was not saved
    if (!terminals.instances.contains(record.slave_pid)) {
      kept.push_back(record);  // its slave takes no part now
      continue;
    }
    by_slave[record.slave_pid].push_back(record);
  }
  for (const auto& [pid, records] : by_slave) {
    const LateCopies late =
        match_late_copies(records, orders_of(terminals.snaps.at(pid)), linked_slave_orders_of(stored.links, pid));
    for (const auto& [record, copy] : late.found) {
      std::optional<OrderSnapshot> master;
      if (const auto snaps = terminals.snaps.find(record.master_pid); snaps != terminals.snaps.end())
        master = order_with(snaps->second, record.master_order_id, record.asset, record.side, record.order_type, {});
      stored.links.push_back(adopted_link(record, copy, master ? &*master : nullptr));
      settled.notes.push_back(messages::late_copy_adopted(labels.contains(pid) ? labels.at(pid) : std::to_string(pid),
                                                          copy.order_id, record.master_order_id));
    }
    // A copy that does not show yet may still come: its click can wait in a
    // hung terminal's queue. Its record is kept while this program still
    // awaits that click, or while it is young enough for a program started
    // afresh to wait for it; a later pass links the copy when it shows.
    const bool click_awaited = zorvane::adapter::click_awaited(terminals.instances.at(pid));
    for (const OrderIntent& record : late.missing) {
      if (click_awaited || (record.written_at <= now && now - record.written_at < CLICK_MAY_ARRIVE_SECONDS))
        kept.push_back(record);
    }
    for (const OrderIntent& record : late.unidentified) {
      kept.push_back(record);
      if (settled.refusal) continue;
      // An id that keeps away this long is not coming: the user is asked to
      // cancel the order, which can then never be told from a hand-placed one.
      const bool stale = now - record.written_at >= UNIDENTIFIED_COPY_SECONDS || record.written_at > now;
      const OrderSnapshot* copy = nullptr;
      for (const OrderSnapshot& o : orders_of(terminals.snaps.at(pid))) {
        if (o.is_open() && o.order_id.empty() && o.asset == record.asset && o.side == record.side &&
            o.quantity == record.quantity)
          copy = &o;
      }
      settled.refusal =
          stale && copy != nullptr
              ? "Cópia não ativada: a cópia da ordem " + record.master_order_id + " no Profit PID " +
                    std::to_string(pid) + " (Profit " + std::to_string(copy->profit_id) +
                    ") não recebeu o ID da corretora. Cancele essa ordem no Profit antes de continuar."
              : "Cópia não ativada: a cópia da ordem " + record.master_order_id + " no Profit PID " +
                    std::to_string(pid) + " ainda não tem o ID da corretora. Aguarde e ative a cópia de novo.";
    }
    for (const auto& [record, stray] : late.strays) {
      kept.push_back(record);
      if (!settled.refusal) settled.refusal = "Cópia não ativada: " + stray_copy_text(record, stray) + " antes de continuar.";
    }
    for (const auto& [record, candidates] : late.ambiguous) {
      kept.push_back(record);
      if (!settled.refusal) settled.refusal = ambiguous_copies_text(record, candidates);
    }
  }

  // Edits sent that the terminal may have accepted after the link was last
  // saved: a copy found at an edit's prices takes them into its link.
  std::vector<EditIntent> edits_kept;
  for (const EditIntent& e : stored.intents.edits) {
    const auto link = std::find_if(stored.links.begin(), stored.links.end(), [&e](const OrderLink& l) {
      return OrderLinkKey{l.master_pid, l.master_order_id, l.slave_pid} == e.key();
    });
    if (link == stored.links.end()) continue;
    const auto snaps = terminals.snaps.find(link->slave_pid);
    if (snaps == terminals.snaps.end()) {
      edits_kept.push_back(e);
      continue;
    }
    const OrderSnapshot* copy = find_order(snaps->second, link->slave_profit_id, link->slave_order_id);
    if (copy != nullptr && copy->price == e.price && copy->stop_price == e.stop_price) {
      link->price = e.price;
      link->stop_price = e.stop_price;
    } else if (copy != nullptr && copy->is_open()) {
      edits_kept.push_back(e);
    }
  }

  // The tables: links by route, the records left, the accounts of the
  // terminals running now and of those the links and records still name.
  install_activation_links(host, stored.links, routes);
  host._order_intents = std::move(kept);
  host._edit_intents = std::move(edits_kept);
  std::set<std::int64_t> named;
  for (const OrderLink& link : stored.links) named.insert({link.master_pid, link.slave_pid});
  for (const OrderIntent& record : host._order_intents) named.insert({record.master_pid, record.slave_pid});
  host._terminal_accounts.clear();
  for (const auto& [pid, snaps] : terminals.snaps) {
    for (const auto& [broker, account] : accounts_of(snaps))
      host._terminal_accounts.push_back(TerminalAccount{pid, terminals.instances.at(pid).started, broker, account});
  }
  for (const TerminalAccount& t : known) {
    if (named.contains(t.pid) && !terminals.instances.contains(t.pid)) host._terminal_accounts.push_back(t);
  }

  // Corrections on their way: awaited again from now, unless they showed,
  // went with another run of their terminal, or are too old to come.
  host._pending_corrections.clear();
  for (const CorrectionIntent& c : stored.intents.corrections) {
    const auto instance = terminals.instances.find(c.slave_pid);
    if (instance == terminals.instances.end() || instance->second.started != c.slave_started) continue;
    const Snapshots& snaps = terminals.snaps.at(c.slave_pid);
    const std::string family = family_of_contract(c.contract);
    const std::int64_t fills = family_order_fills(snaps, family);
    if (_family_net_quantity(snaps, family) - (fills - c.order_fills_before) == c.expected_net) continue;
    if (c.written_at > now || now - c.written_at >= CORRECTION_FORGOTTEN_SECONDS) continue;
    host._pending_corrections[c.key()] =
        PendingCorrection{c.expected_net, now, c.order_fills_before, c.slave_started, c.written_at};
  }
  host._links_loaded = true;
  save_host_links(host);
  save_host_intents(host);
  return settled;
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
