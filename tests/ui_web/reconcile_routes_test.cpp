// Slave sources kept in line with the master cards, and the routes the copy
// engine gets from the cards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine/routes.hpp"
#include "web_fixture.hpp"
#include "zorvane/multipliers.hpp"

namespace ui_web::testing {
namespace {

const PerFamily<std::string> WIN_MASTER{"MASTER", "DESATIVADO"};
const PerFamily<std::string> WIN_SLAVE{"SLAVE", "DESATIVADO"};

class Reconcile : public WebTest {
 protected:
  Reconcile() { make(); }
  std::string source(platform::Pid pid, std::size_t family = 0) { return card(pid).sources[family]; }
};

TEST_F(Reconcile, NoCardsGiveEmptySectionsForEveryFamily) {
  const Reconciliation r = web()._reconcile_sources_locked();
  EXPECT_TRUE(r.master_cards.empty() && r.slave_cards.empty() && r.other_cards.empty());
  EXPECT_TRUE(r.masters_by_family[0].empty() && r.masters_by_family[1].empty());
}

TEST_F(Reconcile, SourceRepairTable) {
  const struct {
    const char* description;
    std::vector<std::string> masters;  // aliases of WIN masters, in card order
    std::string typed;                 // the slave's WIN source
    std::string after;
  } cases[] = {
      {"names a master ignoring case and blanks", {"Mesa A"}, " mesa a ", "Mesa A"},
      {"empty with one master takes it", {"Mesa A"}, "", "Mesa A"},
      {"empty with a blank-alias master takes PID", {" "}, "", "PID 4312"},
      {"empty with two masters stays empty", {"Mesa A", "Mesa B"}, "", ""},
      {"empty without master stays empty", {}, "", ""},
      {"names no master: kept as typed, blanks too", {"Mesa A"}, " Outra ", " Outra "},
      {"equal master names: the first one", {"mesa a", "MESA A"}, "Mesa A", "mesa a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    web().cards_state.clear();
    web()._card_order.clear();
    platform::Pid pid = 4312;
    for (const std::string& alias : c.masters) inject(pid++, alias, WIN_MASTER);
    inject(9000, "Escrava", WIN_SLAVE, {c.typed, ""});
    web()._reconcile_sources_locked();
    EXPECT_EQ(source(9000), c.after);
  }
}

TEST_F(Reconcile, MasterRenameFollowedBySlaves) {
  inject(4312, "Mesa A", WIN_MASTER);
  inject(2, "S1", WIN_SLAVE, {" mesa a ", ""});
  inject(3, "S2", WIN_SLAVE, {"Outra", ""});
  web()._reconcile_sources_locked();
  card(4312).alias = "Mesa B";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(2), "Mesa B");
  EXPECT_EQ(source(3), "Outra");
  // Cleared alias: the slaves name PID 4312; a new alias again moves them.
  card(4312).alias = "  ";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(2), "PID 4312");
  card(4312).alias = "Mesa C";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(2), "Mesa C");
}

TEST_F(Reconcile, CaseOnlyRenameIsRepairedNotPropagated) {
  inject(1, "mesa a", WIN_MASTER);
  inject(2, "S1", WIN_SLAVE, {"mesa a", ""});
  inject(3, "M2", {"MASTER", "SLAVE"}, {"", "mesa a"});  // master section: not repaired
  web()._reconcile_sources_locked();
  card(1).alias = "Mesa A";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(2), "Mesa A");
  EXPECT_EQ(source(3, 1), "mesa a");
}

TEST_F(Reconcile, FormerMasterForgetsItsNameUntilNextRename) {
  inject(1, "Mesa A", WIN_MASTER);
  inject(2, "S1", WIN_SLAVE, {"Mesa A", ""});
  web()._reconcile_sources_locked();
  card(1).roles[0] = "DESATIVADO";
  web()._reconcile_sources_locked();
  EXPECT_EQ(card(1).last_master_alias[0], "");
  card(1).alias = "Mesa B";
  card(1).roles[0] = "MASTER";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(2), "Mesa A") << "no rename is known across a role change";
}

TEST_F(Reconcile, RenamesRunInCardOrder) {
  inject(1, "A2", WIN_MASTER);  // was A1
  inject(2, "B", WIN_MASTER);   // was A2
  inject(3, "S", WIN_SLAVE, {"A1", ""});
  card(1).last_master_alias[0] = "A1";
  card(2).last_master_alias[0] = "A2";
  web()._reconcile_sources_locked();
  EXPECT_EQ(source(3), "B") << "moved to A2 by the first master, then to B by the second";
}

TEST_F(Reconcile, SectionsAndNumbersAcrossFamilies) {
  inject(1, "Só WDO", {"DESATIVADO", "MASTER"});
  inject(2, "Ambos", {"MASTER", "SLAVE"});
  inject(3, "Escrava", {"SLAVE", "DESATIVADO"});
  inject(4, "Nada");
  web()._card_order.push_back(77);  // a pid without a card is skipped
  const Reconciliation r = web()._reconcile_sources_locked();
  ASSERT_EQ(r.master_cards.size(), 2u);
  EXPECT_EQ(r.master_cards[0]->pid, 1u);
  EXPECT_EQ(r.slave_cards.size(), 1u);
  EXPECT_EQ(r.other_cards.size(), 1u);
  EXPECT_EQ(r.masters_by_family[0], (std::vector<MasterOption>{{2, "Ambos", "Master 2 · Ambos"}}));
  EXPECT_EQ(r.masters_by_family[1], (std::vector<MasterOption>{{1, "Só WDO", "Master 1 · Só WDO"}}))
      << "a card SLAVE in a family is offered only where it is MASTER";
}

class Routes : public WebTest {};

// The engine's pass asks its host for the routes; what it gets is the
// cards' plan, with every slave in its master's group.
TEST_F(Routes, RoutesFromCardsAreWhatTheEngineGroups) {
  for (const auto& [name, pid] : std::vector<std::pair<std::string, platform::Pid>>{
           {"Mesa", 101}, {"Ana", 102}, {"Bia", 103}, {"Caio", 104}}) {
    add(name, pid);
  }
  make();
  web().refresh();
  web().update_card(101, Value{{"alias", " Mesa "}, {"roles", {{"WIN", "MASTER"}}}});
  web().update_card(102, Value{{"alias", "Ana"}, {"roles", {{"WIN", "SLAVE"}}}, {"multipliers", {{"WIN", "2"}}}});
  web().update_card(103, Value{{"alias", "Bia"}, {"roles", {{"WIN", "SLAVE"}}}, {"multipliers", {{"WIN", "0,5"}}},
                               {"sources", {{"WIN", " MESA "}}}});
  web().update_card(104, Value{{"roles", {{"WIN", "SLAVE"}, {"WDO", "MASTER"}}}, {"multipliers", {{"WDO", 3}}}});

  app::engine::Routes expected;
  const auto instance = [&](platform::Pid pid) { return web().cards_state.at(pid).instance; };
  const auto m = [](const char* text) { return zorvane::parse_multiplier(text); };
  expected.at("WIN").masters = {{instance(101), "Mesa", m("1")}};
  expected.at("WIN").slaves = {{instance(102), "Ana", m("2"), "Mesa"},
                               {instance(103), "Bia", m("0.5"), "Mesa"},
                               // MASTER in WDO: a master-section card's source is not repaired.
                               {instance(104), "PID 104", m("1"), ""}};
  expected.at("WDO").masters = {{instance(104), "PID 104", m("3")}};
  const app::engine::Routes routes = web()._collect_routes();
  EXPECT_EQ(routes, expected);

  const auto groups = app::engine::_iter_master_groups(routes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].assigned_slaves.size(), 3u);
  EXPECT_TRUE(app::engine::_unassigned_slaves(routes).empty());
}

TEST_F(Routes, NoCardsGiveBothFamiliesEmpty) {
  make();
  EXPECT_EQ(web()._collect_routes(), app::engine::Routes());
}

TEST_F(Routes, FirstBadMultiplierStopsTheCollectionWhateverTheRole) {
  make();
  const struct {
    const char* description;
    std::string text;
    std::string error;
  } cases[] = {
      {"not a number, family off", "x", std::string("ValueError: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
      {"zero", "0", std::string("ValueError: ") + zorvane::MULTIPLIER_RANGE_MESSAGE},
      {"over 100", "100,5", std::string("ValueError: ") + zorvane::MULTIPLIER_RANGE_MESSAGE},
      {"typed as nothing", "", std::string("ValueError: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    web().cards_state.clear();
    web()._card_order.clear();
    inject(1, "Mesa", WIN_MASTER);
    card(1).multipliers[1] = c.text;
    EXPECT_EQ(error([&] { web()._collect_routes(); }), c.error);
  }
}

TEST_F(Routes, DuplicateMasterLabelsReachTheEngineCheck) {
  make();
  inject(1, "Mesa", WIN_MASTER);
  inject(2, " mesa", WIN_MASTER);
  inject(3, "S", WIN_SLAVE, {"MESA", ""});
  const app::engine::Routes routes = web()._collect_routes();
  EXPECT_EQ(card(3).sources[0], "Mesa") << "repaired to the first master";
  EXPECT_EQ(error([&] { app::engine::check_master_labels(routes); }),
            "RuntimeError: Masters com o mesmo nome em WIN: mesa");
  const Value state = web().get_state();
  EXPECT_EQ(card_in(state, 3)["source_status"]["WIN"], "ok");
}

}  // namespace
}  // namespace ui_web::testing
