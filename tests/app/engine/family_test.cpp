#include "app/engine/family.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"

namespace app::engine {
namespace {

using zorvane::vcl::AccountPositionSnapshot;
using zorvane::vcl::OrderSnapshot;
using zorvane::vcl::ProcessRoutingSnapshot;

AccountPositionSnapshot position(std::string asset, std::int64_t net) {
  return AccountPositionSnapshot{std::move(asset), net, 0, 0, 0.0, 0.0, 0.0, 0.0};
}

OrderSnapshot order(std::string asset, int status = 0) {
  return OrderSnapshot{"1", "", 1, "", "", std::move(asset), 1, 2, status, 1, 1, 0, 10.0, 0.0, ""};
}

ProcessRoutingSnapshot snap(std::vector<AccountPositionSnapshot> positions, std::vector<OrderSnapshot> orders = {}) {
  return ProcessRoutingSnapshot{1, 15009, "Simulador", "A", "T", std::move(positions), std::move(orders)};
}

// No process under this pid: reading its tickets fails with a runtime error.
constexpr platform::Pid NO_TERMINAL = 999;

TEST(ActiveContract, SnapshotsAnswerBeforeTheTickets) {
  testing::ScenarioDesktop sim;
  const struct {
    const char* name;
    Snapshots snaps;
    std::string contract;
  } cases[] = {
      {"an open position wins over a newer order of another contract",
       {snap({position("WINZ25", 2)}, {order("WINF26")})}, "WINZ25"},
      {"without an open position the last-listed order, even a cancelled one",
       {snap({}, {order("WINZ25"), order("WINF26", 4)})}, "WINF26"},
      {"a flat position gives way to an order", {snap({position("WINZ25", 0)}, {order("WINF26")})}, "WINF26"},
      {"an order of the first snapshot beats an open position of the second",
       {snap({}, {order("WINF26")}), snap({position("WINZ25", 3)})}, "WINF26"},
      {"the other family and other spellings are ignored",
       {snap({position("WDOF26", 5), position(" WINZ25", 1), position("winz25", 1)}, {order("WDOF26")}),
        snap({}, {order("WING26")})},
       "WING26"},
      {"only a flat position, no ticket", {snap({position("WINZ25", 0)})}, "WINZ25"},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_active_contract_for_family(NO_TERMINAL, "WIN", c.snaps), c.contract);
  }
}

TEST(ActiveContract, TicketsAnswerWhenNoSnapshotShowsTheFamily) {
  testing::ScenarioDesktop sim;
  testing::TerminalStart setup;
  setup.charts = {"WDOF26", "WINF26", "WINZ25"};
  sim.add_terminal("M", 100, setup);
  const platform::Pid pid = sim["M"].pid();
  // The first ticket of the family, before a flat position.
  EXPECT_EQ(_active_contract_for_family(pid, "WIN", {snap({position("WING26", 0)})}), "WINF26");
  EXPECT_EQ(_active_contract_for_family(pid, "WDO", {}), "WDOF26");
  // An unreadable terminal: the flat position answers.
  EXPECT_EQ(_active_contract_for_family(NO_TERMINAL, "WIN", {snap({position("WING26", 0)})}), "WING26");
}

TEST(FamilyNet, AddsEveryContractOfTheFamilyOverEverySnapshot) {
  const Snapshots snaps = {snap({position("WINZ25", 2), position("WINF26", -1), position("WDOF26", 7)}),
                           snap({position("WINZ25", 3), position("winz25", 4)})};
  EXPECT_EQ(_family_net_quantity(snaps, "WIN"), 4);
  EXPECT_EQ(_family_net_quantity(snaps, "WDO"), 7);
  EXPECT_EQ(_family_net_quantity({}, "WIN"), 0);
}

}  // namespace
}  // namespace app::engine
