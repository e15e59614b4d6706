// Slave sources kept in line with the master cards: the sections, master
// renames carried into their slaves, the master numbers, and the repair of
// sources that name a master loosely or not at all.

#include <string>
#include <vector>

#include "app/session/session_fixture.hpp"

namespace app::session::testing {
namespace {

const PerFamily<std::string> WIN_MASTER{"MASTER", "DESATIVADO"};
const PerFamily<std::string> WIN_SLAVE{"SLAVE", "DESATIVADO"};

class Reconcile : public SessionTest {
 protected:
  std::string source(platform::Pid pid, std::size_t family = 0) { return card(pid).sources[family]; }
};

TEST_F(Reconcile, NoCardsGiveEmptySectionsForEveryFamily) {
  const Reconciliation r = session.reconcile_sources();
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
    no_cards();
    platform::Pid pid = 4312;
    for (const std::string& alias : c.masters) inject(pid++, alias, WIN_MASTER);
    inject(9000, "Escrava", WIN_SLAVE, {c.typed, ""});
    session.reconcile_sources();
    EXPECT_EQ(source(9000), c.after);
  }
}

TEST_F(Reconcile, MasterRenameFollowedBySlaves) {
  inject(4312, "Mesa A", WIN_MASTER);
  inject(2, "S1", WIN_SLAVE, {" mesa a ", ""});
  inject(3, "S2", WIN_SLAVE, {"Outra", ""});
  session.reconcile_sources();
  card(4312).alias = "Mesa B";
  session.reconcile_sources();
  EXPECT_EQ(source(2), "Mesa B");
  EXPECT_EQ(source(3), "Outra");
  // Cleared alias: the slaves name PID 4312; a new alias again moves them.
  card(4312).alias = "  ";
  session.reconcile_sources();
  EXPECT_EQ(source(2), "PID 4312");
  card(4312).alias = "Mesa C";
  session.reconcile_sources();
  EXPECT_EQ(source(2), "Mesa C");
}

// The interfaces part here: the web repairs the slave section only, the
// desktop a master card's SLAVE family too.
TEST_F(Reconcile, CaseOnlyRenameIsRepairedNotPropagatedAndTheMasterSectionAsEachInterfaceChooses) {
  const struct {
    const char* interface;
    SourceRepair repair;
    const char* master_card_source;
  } cases[] = {
      {"web", SourceRepair::slave_section, "mesa a"},
      {"desktop", SourceRepair::every_slave, "Mesa A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    no_cards();
    inject(1, "mesa a", WIN_MASTER);
    inject(2, "S1", WIN_SLAVE, {"mesa a", ""});
    inject(3, "M2", {"MASTER", "SLAVE"}, {"", "mesa a"});
    card(1).roles[1] = "MASTER";
    std::vector<TerminalCard*> cards = session.ordered_cards();
    reconcile_sources(cards, c.repair);
    card(1).alias = "Mesa A";
    reconcile_sources(cards, c.repair);
    EXPECT_EQ(source(2), "Mesa A");
    EXPECT_EQ(source(3, 1), c.master_card_source);
  }
}

TEST_F(Reconcile, FormerMasterForgetsItsNameUntilNextRename) {
  inject(1, "Mesa A", WIN_MASTER);
  inject(2, "S1", WIN_SLAVE, {"Mesa A", ""});
  session.reconcile_sources();
  card(1).roles[0] = "DESATIVADO";
  session.reconcile_sources();
  EXPECT_EQ(card(1).last_master_alias[0], "");
  card(1).alias = "Mesa B";
  card(1).roles[0] = "MASTER";
  session.reconcile_sources();
  EXPECT_EQ(source(2), "Mesa A") << "no rename is known across a role change";
}

TEST_F(Reconcile, RenamesRunInCardOrder) {
  inject(1, "A2", WIN_MASTER);  // was A1
  inject(2, "B", WIN_MASTER);   // was A2
  inject(3, "S", WIN_SLAVE, {"A1", ""});
  card(1).last_master_alias[0] = "A1";
  card(2).last_master_alias[0] = "A2";
  session.reconcile_sources();
  EXPECT_EQ(source(3), "B") << "moved to A2 by the first master, then to B by the second";
}

TEST_F(Reconcile, SectionsAndNumbersAcrossFamilies) {
  inject(1, "Só WDO", {"DESATIVADO", "MASTER"});
  inject(2, "Ambos", {"MASTER", "SLAVE"});
  inject(3, "Escrava", {"SLAVE", "DESATIVADO"});
  inject(4, "Nada");
  session._card_order.push_back(77);  // a pid without a card is skipped
  const Reconciliation r = session.reconcile_sources();
  ASSERT_EQ(r.master_cards.size(), 2u);
  EXPECT_EQ(r.master_cards[0]->pid, 1u);
  EXPECT_EQ(r.slave_cards.size(), 1u);
  EXPECT_EQ(r.other_cards.size(), 1u);
  EXPECT_EQ(r.masters_by_family[0], (std::vector<MasterOption>{{2, "Ambos", "Master 2 · Ambos"}}));
  EXPECT_EQ(r.masters_by_family[1], (std::vector<MasterOption>{{1, "Só WDO", "Master 1 · Só WDO"}}))
      << "a card SLAVE in a family is offered only where it is MASTER";
}

}  // namespace
}  // namespace app::session::testing
