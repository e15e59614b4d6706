#include "app/engine/routes.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"

namespace app::engine {
namespace {

using testing::error_of;

Instance terminal(std::uint32_t pid) { return Instance{pid, 1, "C:\\Profit\\profitpro.exe", "Profit", pid * 16ull}; }

struct Role {
  const char* role;
  const char* multiplier = "1";
  const char* source = "";
};

// A card: alias, then WIN and WDO.
RouteCard card(std::uint32_t pid, const char* alias, Role win, Role wdo = {"DESATIVADO"}) {
  return RouteCard{terminal(pid), alias,
                   {RouteCard::Family{win.role, win.multiplier, win.source},
                    RouteCard::Family{wdo.role, wdo.multiplier, wdo.source}}};
}

// (family, master label, slave labels) of every group.
std::vector<std::string> group_texts(const Routes& routes) {
  std::vector<std::string> texts;
  for (const MasterGroup& g : _iter_master_groups(routes)) {
    std::string t = g.family + " " + g.master.label + ":";
    for (const AssignedSlave& s : g.assigned_slaves) t += " " + s.label;
    texts.push_back(t);
  }
  return texts;
}

std::vector<std::string> unassigned_texts(const Routes& routes) {
  std::vector<std::string> texts;
  for (const UnassignedSlave& u : _unassigned_slaves(routes)) texts.push_back(u.family + " " + u.slave_label + " <" + u.source_alias + ">");
  return texts;
}

TEST(CollectRoutes, EmptyCardsGiveBothFamiliesWithEmptyLists) {
  const Routes routes = collect_routes({card(1, "A", {"DESATIVADO"})});
  ASSERT_EQ(routes.families.size(), 2u);
  EXPECT_EQ(routes.families[0].family, "WIN");
  EXPECT_EQ(routes.families[1].family, "WDO");
  for (const auto& f : routes.families) {
    EXPECT_TRUE(f.masters.empty());
    EXPECT_TRUE(f.slaves.empty());
  }
  EXPECT_TRUE(_iter_master_groups(routes).empty());
  EXPECT_TRUE(_unassigned_slaves(routes).empty());
}

TEST(CollectRoutes, LabelsRolesAndMultipliersFollowTheCards) {
  const Routes routes = collect_routes({
      card(4120, "   ", {"MASTER"}, {"SLAVE", "0,5", "  Mesa  "}),
      card(4121, " Mesa ", {"SLAVE", "2", "pid 4120"}, {"MASTER", "1.0"}),
      card(4122, "Off", {"master"}, {"Slave"}),  // roles are exact: nothing
  });
  const FamilyRoutes& win = routes.at("WIN");
  ASSERT_EQ(win.masters.size(), 1u);
  EXPECT_EQ(win.masters[0].label, "PID 4120");
  EXPECT_EQ(win.masters[0].instance.pid, 4120u);
  ASSERT_EQ(win.slaves.size(), 1u);
  EXPECT_EQ(win.slaves[0].label, "Mesa");
  EXPECT_EQ(win.slaves[0].source_alias, "pid 4120");
  EXPECT_EQ(win.slaves[0].multiplier, *Decimal::parse("2"));
  const FamilyRoutes& wdo = routes.at("WDO");
  ASSERT_EQ(wdo.masters.size(), 1u);
  EXPECT_EQ(wdo.masters[0].label, "Mesa");
  ASSERT_EQ(wdo.slaves.size(), 1u);
  EXPECT_EQ(wdo.slaves[0].label, "PID 4120");
  EXPECT_EQ(wdo.slaves[0].source_alias, "Mesa");
  EXPECT_EQ(wdo.slaves[0].multiplier, *Decimal::parse("0.5"));
  EXPECT_EQ(group_texts(routes), (std::vector<std::string>{"WIN PID 4120: Mesa", "WDO Mesa: PID 4120"}));
}

TEST(CollectRoutes, EveryMultiplierIsReadWhateverTheRole) {
  const struct {
    const char* name;
    std::vector<RouteCard> cards;
    const char* error;
  } cases[] = {
      {"bad text in a family that is off",
       {card(1, "A", {"MASTER"}, {"DESATIVADO", "abc"})},
       "ValueError: Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
      {"empty text", {card(1, "A", {"DESATIVADO", ""})}, "ValueError: Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
      {"zero", {card(1, "A", {"SLAVE", "0"})}, "ValueError: Multiplicador deve ser maior que zero e no máximo 100"},
      {"over 100", {card(1, "A", {"SLAVE", "150"})}, "ValueError: Multiplicador deve ser maior que zero e no máximo 100"},
      {"first bad card wins",
       {card(1, "A", {"SLAVE", "0"}), card(2, "B", {"SLAVE", "x"})},
       "ValueError: Multiplicador deve ser maior que zero e no máximo 100"},
      {"decimal comma", {card(1, "A", {"SLAVE", "0,5"})}, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { collect_routes(c.cards); }), c.error);
  }
}

TEST(MasterGroups, SlavesFindTheirMastersBySourceOrAsTheOnlyMaster) {
  const struct {
    const char* name;
    std::vector<RouteCard> cards;
    std::vector<std::string> groups;
    std::vector<std::string> unassigned;
  } cases[] = {
      {"source differs in case and outer blanks", {card(1, "Mesa Um", {"MASTER"}), card(2, "S", {"SLAVE", "1", " mesa um "})},
       {"WIN Mesa Um: S"}, {}},
      {"two blanks inside do not match", {card(1, "Mesa Um", {"MASTER"}), card(2, "S", {"SLAVE", "1", "Mesa  Um"})},
       {"WIN Mesa Um:"}, {"WIN S <Mesa  Um>"}},
      {"case folding is full (ß folds to ss)", {card(1, "STRASSE", {"MASTER"}), card(2, "S", {"SLAVE", "1", "straße"})},
       {"WIN STRASSE: S"}, {}},
      {"no source, one master", {card(1, "M", {"MASTER"}), card(2, "S", {"SLAVE"})}, {"WIN M: S"}, {}},
      {"no source, two masters",
       {card(1, "M1", {"MASTER"}), card(2, "M2", {"MASTER"}), card(3, "S", {"SLAVE"})},
       {"WIN M1:", "WIN M2:"}, {"WIN S <>"}},
      {"no source, no master", {card(3, "S", {"SLAVE"})}, {}, {}},
      {"source in a family without masters", {card(3, "S", {"SLAVE", "1", "M"})}, {}, {"WIN S <M>"}},
      {"wrong source with one master is not assigned",
       {card(1, "M", {"MASTER"}), card(2, "S", {"SLAVE", "1", "Outro"})}, {"WIN M:"}, {"WIN S <Outro>"}},
      {"a master of the other family does not count",
       {card(1, "M", {"DESATIVADO"}, {"MASTER"}), card(2, "S", {"SLAVE", "1", "M"})},
       {"WDO M:"}, {"WIN S <M>"}},
      {"labels equal up to case: the slave is in both groups",
       {card(1, "Mesa", {"MASTER"}), card(2, "MESA", {"MASTER"}), card(3, "S", {"SLAVE", "1", "mesa"})},
       {"WIN Mesa: S", "WIN MESA: S"}, {}},
      {"card order is kept",
       {card(5, "S2", {"SLAVE"}), card(1, "M", {"MASTER"}), card(4, "S1", {"SLAVE"})}, {"WIN M: S2 S1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Routes routes = collect_routes(c.cards);
    EXPECT_EQ(group_texts(routes), c.groups);
    EXPECT_EQ(unassigned_texts(routes), c.unassigned);
  }
}

OrderLink link(std::int64_t master, std::int64_t slave, std::string asset) {
  return OrderLink{master, 1, slave, 2, "M1", "S1", std::move(asset), 1, 1, 10.0, 0.0, 0, 2};
}

TEST(PartitionOrderLinks, ALinkIsActiveOnlyForItsPairInItsFamily) {
  const Routes routes = collect_routes({card(100, "M", {"MASTER"}, {"DESATIVADO"}), card(200, "S", {"SLAVE"}),
                                        card(300, "W", {"DESATIVADO"}, {"MASTER"}), card(400, "T", {"DESATIVADO"}, {"SLAVE"})});
  const std::vector<OrderLink> links = {
      link(100, 200, "WINZ25"),  // active
      link(100, 200, "WDOF26"),  // the pair is routed in WIN only
      link(300, 400, "WDOF26"),  // active
      link(100, 201, "WINZ25"),  // an earlier slave process
      link(100, 200, "WI"),      // too short
      link(100, 200, "winz25"),  // lower case
      link(300, 400, "WDO"),     // exactly the family
  };
  const auto [active, inactive] = _partition_order_links_for_routes(links, routes);
  EXPECT_EQ(active, (std::vector<OrderLink>{links[0], links[2], links[6]}));
  EXPECT_EQ(inactive, (std::vector<OrderLink>{links[1], links[3], links[4], links[5]}));
  EXPECT_EQ(_partition_order_links_for_routes(links, collect_routes({})).second, links);
}

TEST(MasterLabels, EqualLabelsInOneFamilyAreRefused) {
  const struct {
    const char* name;
    std::vector<RouteCard> cards;
    const char* error;
  } cases[] = {
      {"case and blanks", {card(1, "Mesa", {"MASTER"}), card(2, " MESA ", {"MASTER"})},
       "RuntimeError: Masters com o mesmo nome em WIN: MESA"},
      {"empty aliases of one pid cannot clash", {card(1, "", {"MASTER"}), card(2, "", {"MASTER"})}, "(no error)"},
      {"an alias equal to another's pid label", {card(1, "", {"DESATIVADO"}, {"MASTER"}), card(2, "pid 1", {"DESATIVADO"}, {"MASTER"})},
       "RuntimeError: Masters com o mesmo nome em WDO: pid 1"},
      {"one per family", {card(1, "Mesa", {"MASTER"}), card(2, "Mesa", {"DESATIVADO"}, {"MASTER"})}, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { check_master_labels(collect_routes(c.cards)); }), c.error);
  }
}

}  // namespace
}  // namespace app::engine
