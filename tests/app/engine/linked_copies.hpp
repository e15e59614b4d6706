#pragma once
// Engine tests of linked copies: one master and three slaves at 1, 0,5 and
// 2, each slave with an Order List; copies made by a pass, or standing in
// the slaves and linked as an activation would have found them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/engine_fixture.hpp"
#include "app/paths.hpp"
#include "zorvane/multipliers.hpp"

namespace app::engine::testing {

using namespace std::chrono_literals;
using platform::sim::Side;

// One master and three slaves at 1, 0,5 and 2, whose copies are made by a
// first pass.
class LinkedCopiesTest : public testing::EngineTest {
 public:
  static constexpr const char* SLAVES[3] = {"S1", "S2", "S3"};

  void three_slaves(const std::vector<TerminalStart>& setups = {},
                    TerminalStart master = {{"WINZ25"}, {{"WINZ25", 0}}}) {
    sim.add_terminal("M", 100, master);
    for (std::size_t i = 0; i < 3; ++i)
      sim.add_terminal(SLAVES[i], static_cast<platform::Pid>(200 + 100 * i), i < setups.size() ? setups[i] : TerminalStart{})
          .order_list();
    route("M", {{"S1", "1"}, {"S2", "0,5"}, {"S3", "2"}});
  }
  void background_first(bool on) {
    host.background_cancel = [on] { return on; };
  }
  // The slave order linked to the master order.
  const zorvane::OrderLink& link_of(const std::string& master_order_id, const std::string& slave) {
    return host._order_links.at({100, master_order_id, static_cast<std::int64_t>(sim[slave].pid())});
  }
  std::optional<zorvane::vcl::OrderSnapshot> slave_order(const std::string& slave, const zorvane::OrderLink& link) {
    for (const auto& o : sim.read_orders(slave)) {
      if (o.profit_id == link.slave_profit_id) return o;
    }
    return std::nullopt;
  }
  // Lines of a diagnostics log with the time cut off.
  std::vector<std::string> log_lines(const std::string& name) {
    std::ifstream in(diagnostics_folder(host._link_path) / name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(std::string("2025-01-02 10:11:12 ").size()));
    return lines;
  }
  // A standing order in the slave, named "copy {id}", linked to the
  // master's order as an activation would have found it.
  void link_standing(const std::string& master_order_id, const std::string& slave) {
    sim.settle(1s);
    std::optional<zorvane::vcl::OrderSnapshot> source;
    for (const auto& o : sim.read_orders("M")) {
      if (o.order_id == master_order_id) source = o;
    }
    ASSERT_TRUE(source);
    const std::string multiplier = slave == "S1" ? "1" : slave == "S2" ? "0,5" : "2";
    const std::int64_t qty = zorvane::scaled_contracts(source->leaves_quantity, multiplier);
    const Side side = source->side == 1 ? Side::buy : Side::sell;
    platform::sim::OrderDef def =
        source->order_type == 4
            ? platform::sim::OrderDef::stop(side, source->asset, qty, source->stop_price, source->price)
            : platform::sim::OrderDef::limit(side, source->asset, qty, source->price);
    const std::string name = "copy " + master_order_id;
    sim[slave].place(name, def);
    sim.settle(1s);
    std::optional<zorvane::vcl::OrderSnapshot> destination;
    for (const auto& o : sim.read_orders(slave)) {
      if (o.profit_id == sim[slave].order(name).profit_id) destination = o;
    }
    ASSERT_TRUE(destination);
    const std::int64_t slave_pid = sim[slave].pid();
    const OrderLinkKey key{100, master_order_id, slave_pid};
    host._order_links.insert_or_assign(key, zorvane::make_order_link(100, *source, slave_pid, *destination, multiplier));
    host._synced_order_keys.insert(key);
    if (!source->is_native_oco_exit()) host._tracked_open_orders.insert_or_assign(OrderKey{100, master_order_id}, *source);
  }
  void minimize_slaves() {
    for (const char* s : SLAVES) sim[s].minimize();
  }
};

}  // namespace app::engine::testing
