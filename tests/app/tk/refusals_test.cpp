// Refusals where the user looks: in the banner until the next change of
// copy state or detection, a multiplier the plan cannot take marked on its
// field, and an error escaping a callback in a box.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

class RefusalsTest : public TkTest {
 protected:
  void SetUp() override {
    add("A", 4100);
    add("B", 4200);
  }
  bool marked(const std::string& entry) { return style_of(entry) == tk::INVALID_ENTRY_STYLE; }
};

TEST_F(RefusalsTest, RefusalStaysInTheBannerUntilTheStateChanges) {
  open();
  route_a_to_b();
  tk::Card& slave = card(4200);
  type(slave.multiplier_entries[0], "abc");
  EXPECT_TRUE(marked(slave.multiplier_entries[0]));
  EXPECT_FALSE(marked(slave.multiplier_entries[1]));
  EXPECT_FALSE(marked(card(4100).multiplier_entries[0]));

  press(app().toggle_btn);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Multiplicador inválido");
  EXPECT_EQ(app().banner_var->get(), "CÓPIA NÃO ATIVADA — " + boxes[0].text);
  EXPECT_EQ(style_of(app().status_card), "Paused.TFrame");
  EXPECT_EQ(text_of(app().toggle_btn), "ATIVAR CÓPIA");
  screenshot("tk-refusal-banner");

  // The mark goes with its cause; the banner keeps the refusal until
  // copying starts.
  type(slave.multiplier_entries[0], "0,5");
  EXPECT_FALSE(marked(slave.multiplier_entries[0]));
  EXPECT_EQ(app().banner_var->get(), "CÓPIA NÃO ATIVADA — " + boxes[0].text);
  press(app().toggle_btn);
  ASSERT_TRUE(app().host().copy_active);
  EXPECT_EQ(app().banner_var->get(), "CÓPIA ATIVA NO SIMULADOR — MONITORANDO E REPLICANDO WIN / WDO");

  // A save refused while paused, then a new detection: the detection ends it.
  press(app().toggle_btn);
  card(4100).confirmed.set_bool(false);
  tcl().update();
  press(app().save_btn);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(app().banner_var->get(), "PLANO NÃO SALVO — " + boxes[1].text);
  press(app().refresh_btn);
  EXPECT_EQ(app().banner_var->get(), "CÓPIA PAUSADA — Cópia pausada pelo usuário.");
}

TEST_F(RefusalsTest, MarkFollowsTheTextAndANewDetection) {
  open();
  tk::Card& c = card(4100);
  struct Case {
    const char* text;
    bool marked;
  };
  const Case cases[] = {{"2", false}, {"", true}, {"0", true}, {"1,5", false}, {"101", true}, {"x2", true}, {"1", false}};
  for (const Case& k : cases) {
    type(c.multiplier_entries[1], k.text);
    EXPECT_EQ(marked(c.multiplier_entries[1]), k.marked) << "'" << k.text << "'";
  }
  type(c.multiplier_entries[1], "abc");
  press(app().refresh_btn);
  for (const auto& fresh : app().cards()) {
    for (const std::string& entry : fresh->multiplier_entries) EXPECT_FALSE(marked(entry));
  }
}

TEST_F(RefusalsTest, ErrorEscapingACallbackIsShownInABox) {
  open();
  const tk::Command failing(tcl(), "failing", [] { throw std::runtime_error("falha de teste"); });
  tcl().call({failing.name()});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "error");
  EXPECT_NE(boxes[0].text.find("falha de teste"), std::string::npos);
  EXPECT_EQ(callback_errors.size(), 1u);
}

}  // namespace
}  // namespace app::testing
