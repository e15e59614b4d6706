// The section pass: master, slave and other cards under their headers,
// master numbers, the slaves' source selectors and compact lines, renames
// carried into the slaves; and the compact view.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

class SectionsTest : public TkTest {
 protected:
  SectionsTest() {
    for (platform::Pid pid : {4100u, 4200u, 4300u, 4400u, 4500u}) add("T" + std::to_string(pid), pid);
  }
  std::vector<std::string> offered(platform::Pid pid, std::size_t family) {
    const std::string values = tcl().call({card(pid).source_combos[family], "cget", "-values"});
    std::vector<std::string> out;
    const std::string count = tcl().call({"llength", values});
    for (int i = 0; i < std::stoi(count); ++i) out.push_back(tcl().call({"lindex", values, std::to_string(i)}));
    return out;
  }
  void role(platform::Pid pid, std::size_t family, const std::string& role) { choose(card(pid).role_combos[family], role); }
  void alias(platform::Pid pid, const std::string& text) { type(card(pid).alias_entry, text); }
};

TEST_F(SectionsTest, MastersAreNumberedOnceAcrossFamiliesAndOfferedPerFamily) {
  open();
  alias(4100, "A");
  alias(4200, "B");
  alias(4300, "C");
  role(4100, 0, "MASTER");
  role(4200, 1, "MASTER");
  role(4300, 0, "MASTER");
  role(4300, 1, "MASTER");
  role(4400, 0, "SLAVE");
  role(4500, 1, "SLAVE");
  EXPECT_EQ(card(4100).role_badge_var->get(), "MASTER 1");
  EXPECT_EQ(card(4200).role_badge_var->get(), "MASTER 2");
  EXPECT_EQ(card(4300).role_badge_var->get(), "MASTER 3");
  EXPECT_EQ(style_of(card(4300).role_badge_label), "MasterChip.TLabel");
  EXPECT_EQ(offered(4400, 0), (std::vector<std::string>{"Master 1 · A", "Master 3 · C"}));
  EXPECT_EQ(offered(4500, 1), (std::vector<std::string>{"Master 2 · B", "Master 3 · C"}));
  EXPECT_EQ(card(4400).source_display_vars[0]->get(), "(Escolha uma Master)");
  EXPECT_EQ(card(4400).sources[0]->get(), "");
  EXPECT_EQ(card(4400).compact_roles->get(), "WIN: SLAVE ×1 ← (Escolher Master)   WDO: DESATIVADO");
  EXPECT_EQ(card(4100).compact_roles->get(), "WIN: MASTER 1   WDO: DESATIVADO");
  EXPECT_EQ(app().sections.master_count_var->get(), "CONTAS MASTER (3)");
  EXPECT_EQ(app().sections.slave_count_var->get(), "CONTAS SLAVE (2)");
  EXPECT_EQ(app().sections.other_count_var->get(), "OUTRAS CONTAS (0)");
  // Every card is MASTER or SLAVE somewhere: no other section.
  EXPECT_EQ(packed_in_list(),
            (std::vector<std::string>{app().sections.master, card(4100).outer, card(4200).outer, card(4300).outer,
                                      app().sections.slave, card(4400).outer, card(4500).outer}));
  EXPECT_FALSE(shown(app().sections.master_empty_label));
}

TEST_F(SectionsTest, EmptySectionsShowTheirHintsAndTheOthersFollow) {
  open();
  EXPECT_EQ(app().sections.master_count_var->get(), "CONTAS MASTER (0)");
  EXPECT_TRUE(shown(app().sections.master_empty_label));
  EXPECT_TRUE(shown(app().sections.slave_empty_label));
  EXPECT_EQ(text_of(app().sections.master_empty_label), "  ·  Defina pelo menos 1 conta como MASTER");
  EXPECT_EQ(packed_in_list().front(), app().sections.master);
  EXPECT_EQ(packed_in_list()[1], app().sections.slave);
  EXPECT_EQ(packed_in_list()[2], app().sections.other);
  EXPECT_EQ(packed_in_list().size(), 3u + 5u);
  role(4300, 0, "SLAVE");
  EXPECT_FALSE(shown(app().sections.slave_empty_label));
  EXPECT_EQ(packed_in_list()[2], card(4300).outer);
  EXPECT_EQ(card(4300).source_display_vars[0]->get(), "(Sem Master)");
  EXPECT_EQ(card(4300).compact_roles->get(), "WIN: SLAVE ×1   WDO: DESATIVADO");
}

TEST_F(SectionsTest, SlaveSourceFollowsTheOnlyMasterAndAMasterWithoutAlias) {
  open();
  role(4100, 0, "MASTER");
  role(4200, 0, "SLAVE");
  EXPECT_EQ(card(4200).source_display_vars[0]->get(), "Master 1 · PID 4100");
  EXPECT_EQ(card(4200).sources[0]->get(), "PID 4100");
  EXPECT_TRUE(shown(card(4200).source_rows[0]));
  EXPECT_FALSE(shown(card(4200).source_rows[1]));
}

TEST_F(SectionsTest, RenamedMasterTakesItsSlavesAlongInItsFamilyOnly) {
  open();
  alias(4100, "Alpha");
  alias(4200, "Gamma");
  role(4100, 0, "MASTER");
  role(4100, 1, "MASTER");
  role(4200, 0, "MASTER");
  role(4300, 0, "SLAVE");
  choose(card(4300).source_combos[0], "Master 1 · Alpha");
  role(4400, 1, "SLAVE");
  role(4500, 0, "SLAVE");
  choose(card(4500).source_combos[0], "Master 2 · Gamma");
  ASSERT_EQ(card(4400).sources[1]->get(), "Alpha");
  card(4300).sources[0]->set(" alpha ");  // the match ignores case and blanks
  alias(4100, "Beta");
  EXPECT_EQ(card(4300).sources[0]->get(), "Beta");
  EXPECT_EQ(card(4400).sources[1]->get(), "Beta");
  EXPECT_EQ(card(4500).sources[0]->get(), "Gamma") << "a slave of another master keeps its source";
  EXPECT_EQ(card(4300).source_display_vars[0]->get(), "Master 1 · Beta");
  // Cleared: the slaves follow the master's PID name.
  alias(4100, "");
  EXPECT_EQ(card(4300).sources[0]->get(), "PID 4100");
}

TEST_F(SectionsTest, ACaseOnlyRenameIsNoRenameButTheSlaveTextIsAligned) {
  open();
  alias(4100, "alpha");
  role(4100, 0, "MASTER");
  role(4200, 0, "SLAVE");
  ASSERT_EQ(card(4200).sources[0]->get(), "alpha");
  alias(4100, "ALPHA");
  EXPECT_EQ(card(4200).sources[0]->get(), "ALPHA");
}

TEST_F(SectionsTest, SourceNamingNoMasterIsKeptAndFlaggedInactive) {
  open();
  alias(4100, "Mesa A");
  role(4100, 0, "MASTER");
  role(4200, 0, "SLAVE");
  ASSERT_EQ(card(4200).sources[0]->get(), "Mesa A");
  role(4100, 0, "DESATIVADO");
  EXPECT_EQ(card(4200).sources[0]->get(), "Mesa A");
  EXPECT_EQ(card(4200).source_display_vars[0]->get(), "⚠ Mesa A (inativa)");
  EXPECT_EQ(card(4200).compact_roles->get(), "WIN: SLAVE ×1 ← Mesa A (inativa)   WDO: DESATIVADO");
  // A master again: its name was forgotten, so only the match repairs it.
  role(4100, 0, "MASTER");
  EXPECT_EQ(card(4200).source_display_vars[0]->get(), "Master 1 · Mesa A");
}

TEST_F(SectionsTest, MasterInOneFamilySlaveInTheOtherIsAMasterWithASlaveSelector) {
  open();
  alias(4100, "A");
  alias(4200, "B");
  role(4100, 0, "MASTER");
  role(4100, 1, "SLAVE");
  role(4200, 1, "MASTER");
  EXPECT_EQ(card(4100).role_badge_var->get(), "MASTER 1");
  EXPECT_TRUE(shown(card(4100).source_rows[1]));
  EXPECT_EQ(card(4100).sources[1]->get(), "B");
  EXPECT_EQ(card(4100).compact_roles->get(), "WIN: MASTER 1   WDO: SLAVE ×1 ← Master 2 · B");
  // From SLAVE to MASTER: the selector goes, its text stays.
  role(4100, 1, "MASTER");
  EXPECT_FALSE(shown(card(4100).source_rows[1]));
  EXPECT_EQ(card(4100).sources[1]->get(), "B");
  EXPECT_EQ(offered(4100, 1), std::vector<std::string>{});
}

TEST_F(SectionsTest, TwoMastersDifferingInCaseGiveTheSlaveTheLowerNumber) {
  open();
  alias(4100, "Mesa");
  alias(4200, "MESA");
  role(4100, 0, "MASTER");
  role(4200, 0, "MASTER");
  role(4300, 0, "SLAVE");
  card(4300).sources[0]->set("mesa");
  EXPECT_EQ(card(4300).source_display_vars[0]->get(), "Master 1 · Mesa");
  EXPECT_EQ(card(4300).sources[0]->get(), "Mesa");
}

TEST_F(SectionsTest, CompactTwiceComesBackToTheFullView) {
  open();
  press(app().compact_btn);
  EXPECT_EQ(text_of(app().compact_btn), "Editar contas");
  press(app().compact_btn);
  EXPECT_FALSE(app()._compact_mode);
  EXPECT_EQ(text_of(app().compact_btn), "Modo compacto");
  for (const auto& c : app().cards()) {
    EXPECT_TRUE(shown(c->normal));
    EXPECT_FALSE(shown(c->compact));
  }
}

class SectionsWithoutTerminals : public TkTest {};

TEST_F(SectionsWithoutTerminals, PassChangesNothingAndCompactOnlyFlipsFlagAndButton) {
  open();
  app()._sync_master_sections();
  EXPECT_FALSE(app()._syncing_sections);
  EXPECT_EQ(packed_in_list(), std::vector<std::string>{app().empty_label});
  press(app().compact_btn);
  EXPECT_TRUE(app()._compact_mode);
  EXPECT_EQ(text_of(app().compact_btn), "Editar contas");
}

}  // namespace
}  // namespace app::testing
