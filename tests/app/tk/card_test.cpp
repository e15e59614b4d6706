// The account card as it is built: probes, texts, the real-account badge
// and the saved profile that comes back on its own.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

class CardTest : public TkTest {
 protected:
  std::string binding(const std::string& alias, const std::string& executable) {
    zorvane::json::Value b = zorvane::json::parse(
        R"({"alias": "", "person_hint": "P", "executable": "", "roles": {"WIN": "MASTER", "WDO": "DESATIVADO"},
            "multipliers": {"WIN": 1, "WDO": 1}, "sources": {"WIN": "", "WDO": ""}})");
    b["alias"] = alias;
    b["executable"] = executable;
    return b.dump();
  }
  void plan(const std::vector<std::string>& bindings) {
    std::string text = R"({"schema_version": 1, "bindings": [)";
    for (std::size_t i = 0; i < bindings.size(); ++i) text += (i > 0 ? ", " : "") + bindings[i];
    write_config(text + "]}");
  }
};

TEST_F(CardTest, ChartLabelNamesTheVisibleTicketsAssetsAndCount) {
  terminal("A", 4100).chart("WINZ25").chart("WDOF26");
  terminal("B", 4200).chart("");
  terminal("C", 4300);
  open();
  EXPECT_EQ(text_of(card(4100).chart_label), "WDOF26, WINZ25 · 2 gráficos");
  EXPECT_EQ(text_of(card(4200).chart_label), "1 gráfico");
  EXPECT_EQ(text_of(card(4300).chart_label), "Sem gráfico aberto");
  // A terminal without a ticket cannot execute: its chip is red whatever
  // its answer time.
  EXPECT_EQ(style_of(card(4300).connection_chip), "RedChip.TLabel");
  EXPECT_EQ(text_of(card(4300).connection_chip).rfind("● ", 0), 0u);
  EXPECT_NE(text_of(card(4300).connection_chip), "● Sem comunicação");
}

TEST_F(CardTest, DetailsNameTheWindowExecutableSessionAndProbe) {
  add("A", 4100);
  open();
  tk::Card& c = card(4100);
  EXPECT_FALSE(shown(c.details));
  EXPECT_EQ(text_of(c.details_lines[0]), "Janela: ProfitPro - Conta");
  EXPECT_EQ(text_of(c.details_lines[1]), "Executável: C:\\Nelogica\\ProfitPro\\profitpro.exe");
  EXPECT_EQ(text_of(c.details_lines[2]), "PID: 4100  ·  Sessão: " + c.instance.runtime_key());
  // The answer time with a decimal comma, on the chip and in the details.
  const std::string latency =
      renamed(tk::two_decimals(app().host()._latencies.at(4100)), ".", ",");
  EXPECT_EQ(text_of(c.connection_chip), "● " + latency + " ms");
  EXPECT_EQ(text_of(c.details_lines[3]),
            "Comunicação OK (" + latency + " ms) · 1 gráfico(s) · " + app().host().capabilities.at(4100).reason);
  EXPECT_EQ(text_of(c.account_chip), "AA · Simulador");
  EXPECT_EQ(text_of(c.validation), "⚠ Conferir conta");
  EXPECT_EQ(c.role_badge_var->get(), "INATIVA");
}

TEST_F(CardTest, LatencyTimeOutLeavesAReleasedCardWithoutAnswerTime) {
  add("A", 4100);
  // The terminal no longer answers the diagnostic message (WM_NULL).
  desktop.faults().add(Call::send_message, Target::process(4100).with_message(0), Occurrence::always(),
                           FaultAction::hang(std::chrono::seconds(2)));
  open();
  tk::Card& c = card(4100);
  EXPECT_TRUE(app().host().capabilities.at(4100).can_execute);
  EXPECT_EQ(text_of(c.connection_chip), "● Sem comunicação");
  EXPECT_EQ(style_of(c.connection_chip), "GreenChip.TLabel");
  EXPECT_FALSE(app().host()._latencies.contains(4100));
  EXPECT_EQ(app().latency_var->get(), "Latência: —");
  EXPECT_EQ(text_of(c.details_lines[3]), "Integração indisponível: O Profit não respondeu à mensagem de diagnóstico");
}

TEST_F(CardTest, RealAccountShowsTheBadgeWhileTheBannerStaysReady) {
  builder.terminal("A").pid(4100).account("main", "AA", 308, "Corretora XP").chart("WINZ25");
  add("B", 4200);
  open();
  EXPECT_TRUE(app().host()._real_accounts_detected);
  EXPECT_EQ(app().environment_var->get(), "CONTA REAL");
  EXPECT_EQ(style_of(app().environment_label), "HeaderReal.TLabel");
  EXPECT_EQ(app().banner_var->get(), "PRONTO NO SIMULADOR — CLIQUE EM 'ATIVAR CÓPIA' PARA INICIAR");
  EXPECT_EQ(text_of(card(4100).account_chip), "AA · Corretora XP");
}

TEST_F(CardTest, SavedProfileOfThisExecutableComesBackOnlyWhenItIsTheOnlyOne) {
  struct Case {
    const char* name;
    std::vector<std::string> saved;
    const char* profile;
    bool confirmed;
  };
  const Case cases[] = {
      {"one profile, path in another case", {binding("Mesa A", "c:\\NELOGICA\\ProfitPro\\PROFITPRO.EXE")}, "Mesa A", true},
      {"two profiles of the same path",
       {binding("Mesa A", "C:\\Nelogica\\ProfitPro\\profitpro.exe"),
        binding("Mesa B", "C:\\Nelogica\\ProfitPro\\profitpro.exe")},
       "Novo perfil",
       false},
      {"a profile of another path", {binding("Mesa A", "D:\\outro\\profitpro.exe")}, "Novo perfil", false},
  };
  add("A", 4100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan(c.saved);
    open();
    tk::Card& built = card(4100);
    EXPECT_EQ(built.profile.get(), c.profile);
    EXPECT_EQ(built.confirmed.get_bool(), c.confirmed);
    EXPECT_EQ(built.alias.get(), c.confirmed ? "Mesa A" : "");
    EXPECT_EQ(built.roles[0]->get(), c.confirmed ? "MASTER" : "DESATIVADO");
    EXPECT_EQ(built.role_badge_var->get(), c.confirmed ? "MASTER 1" : "INATIVA");
    EXPECT_TRUE(boxes.empty());
    window.reset();
  }
}

TEST_F(CardTest, SavedProfileComesBackUnconfirmedOnATerminalThatCannotExecute) {
  terminal("A", 4100);
  plan({binding("Mesa A", "C:\\Nelogica\\ProfitPro\\profitpro.exe")});
  open();
  EXPECT_EQ(card(4100).profile.get(), "Mesa A");
  EXPECT_EQ(card(4100).alias.get(), "Mesa A");
  EXPECT_FALSE(card(4100).confirmed.get_bool());
}

}  // namespace
}  // namespace app::testing
