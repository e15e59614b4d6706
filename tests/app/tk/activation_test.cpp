// Activation from the window's copy button: every refusal shows its box
// and leaves copying, banner and button as they were.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

class ActivationTest : public TkTest {
 protected:
  void expect_refused(const ShownBox& box) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], box);
    EXPECT_FALSE(app().host().copy_active);
    EXPECT_EQ(app().host()._stop_reason, "");
    EXPECT_EQ(text_of(app().toggle_btn), "ATIVAR CÓPIA");
    EXPECT_EQ(timers.pending(), 0u);
  }
};

TEST_F(ActivationTest, NoTerminal) {
  open();
  press(app().toggle_btn);
  expect_refused({"error", "Sem instâncias", "Nenhum Profit detectado."});
}

TEST_F(ActivationTest, InvalidMultiplierTypedInACard) {
  add("A", 4100);
  add("B", 4200);
  open();
  route_a_to_b();
  struct Case {
    const char* typed;
    std::size_t family;
    const char* message;
  };
  const Case cases[] = {
      {"abc", 0, "Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
      {"", 0, "Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
      {"0", 0, "Multiplicador deve ser maior que zero e no máximo 100"},
      {"100,5", 0, "Multiplicador deve ser maior que zero e no máximo 100"},
      // A family that takes no part is read all the same.
      {"x", 1, "Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    boxes.clear();
    type(card(4200).multiplier_entries[k.family], k.typed);
    press(app().toggle_btn);
    expect_refused({"error", "Multiplicador inválido", k.message});
    type(card(4200).multiplier_entries[k.family], "1");
  }
}

TEST_F(ActivationTest, SourceThatIsNotAMaster) {
  add("A", 4100);
  add("B", 4200);
  add("C", 4300);
  open();
  fill(4100, "Mesa X", "Ana", 0, "MASTER");
  fill(4200, "Mesa B", "Bruno", 0, "SLAVE");
  choose(card(4100).role_combos[0], "DESATIVADO");  // B keeps pointing at it in WIN
  ASSERT_EQ(card(4200).sources[0]->get(), "Mesa X");
  // Two WDO masters and a WDO slave without a choice.
  choose(card(4100).role_combos[1], "MASTER");
  fill(4300, "Mesa C", "Carla", 1, "MASTER");
  choose(card(4200).role_combos[1], "SLAVE");
  press(app().toggle_btn);
  expect_refused({"error", "Master não selecionada",
                  "WIN: conta Mesa B aponta para 'Mesa X' (não é MASTER)\nWDO: conta Mesa B sem Master selecionada"});
}

TEST_F(ActivationTest, MastersWithoutSlaves) {
  add("A", 4100);
  open();
  fill(4100, "Mesa A", "Ana", 0, "MASTER");
  press(app().toggle_btn);
  expect_refused({"error", "Rotas incompletas",
                  "Defina pelo menos 1 MASTER e 1 SLAVE vinculada para WIN ou WDO antes de ativar."});
}

TEST_F(ActivationTest, SlaveTerminalNotReleasedIsNamedAsItsCard) {
  add("A", 4100);
  terminal("B", 4200);  // no chart, no ticket
  open();
  route_a_to_b();
  struct Case {
    const char* alias;
    const char* name;
  };
  for (const Case& k : {Case{"Mesa B", "Mesa B (PID 4200)"}, Case{" ", "Profit 2 (PID 4200)"}}) {
    SCOPED_TRACE(k.name);
    boxes.clear();
    card(4200).alias.set(k.alias);
    tcl().update();
    press(app().toggle_btn);
    const std::string refusal = std::string(k.name) + " (WIN) não está liberado no Simulador:\n" +
                                "Nenhuma boleta de gráfico detectada neste processo";
    expect_refused({"error", "Instância não liberada", refusal});
    EXPECT_EQ(app().banner_var->get(), "CÓPIA NÃO ATIVADA — " + refusal);
  }
}

TEST_F(ActivationTest, LinksFileThatIsNotAList) {
  add("A", 4100);
  add("B", 4200);
  std::filesystem::create_directories(link_path().parent_path());
  test_support::write_bytes(link_path(), "{}");
  open();
  route_a_to_b();
  press(app().toggle_btn);
  expect_refused({"error", "Vínculos inválidos", "Cópia bloqueada: Arquivo de vínculos de ordens inválido"});
}

TEST_F(ActivationTest, PressingAgainWhileCopyingPauses) {
  add("A", 4100);
  add("B", 4200);
  open();
  route_a_to_b();
  press(app().toggle_btn);
  ASSERT_TRUE(app().host().copy_active);
  ASSERT_EQ(timers.pending(), 1u);
  press(app().toggle_btn);
  EXPECT_FALSE(app().host().copy_active);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(app().banner_var->get(), "CÓPIA PAUSADA — Cópia pausada pelo usuário.");
  EXPECT_EQ(app().status_text(), "Cópia pausada pelo usuário.");
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace app::testing
