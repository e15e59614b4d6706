// Plan saving from the desktop cards: the checks in their order, the
// merge with the saved profiles, and what a save changes.

#include "app/desktop/host_fixture.hpp"

#include "zorvane/config.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/json_text.hpp"

namespace app::testing {
namespace {

constexpr platform::Pid A = 4100;
constexpr platform::Pid B = 4200;

class PlanSaving : public DesktopHostTest {
 protected:
  PlanSaving() {
    terminal("A", A);
    terminal("B", B);
  }
  std::filesystem::path config_path() const { return scratch / "ZorvanePrototype" / "config.json"; }
  void write_plan(const std::string& text) {
    std::filesystem::create_directories(config_path().parent_path());
    test_support::write_bytes(config_path(), text);
  }
  std::string plan_text() {
    return std::filesystem::exists(config_path()) ? test_support::read_bytes(config_path()) : "(none)";
  }
  // Two ready cards, confirmed, each with its alias and person.
  void two_cards() {
    card(A, "Mesa A");
    card(B, "Mesa B");
  }
};

TEST_F(PlanSaving, EveryRefusalShowsItsBoxAndWritesNothing) {
  write_plan(R"({"schema_version": 1, "bindings": [{"alias": "Mesa A", "executable": "x"}]})");
  start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ShownBox box;
  };
  const std::string saved_exe = "C:\\Nelogica\\ProfitPro\\profitpro.exe";
  const Case cases[] = {
      {"no cards", [] {}, {"error", "Sem instâncias", "Nenhum Profit foi detectado."}},
      {"an empty alias", [&] { card(B, "Mesa B").alias = "  "; },
       {"error", "Plano não salvo", "Preencha apelido e pessoa para cada Profit."}},
      {"an empty person", [&] { card(B, "Mesa B").person = ""; },
       {"error", "Plano não salvo", "Preencha apelido e pessoa para cada Profit."}},
      {"a person not confirmed", [&] { card(B, "Mesa B").confirmed = false; },
       {"error", "Plano não salvo", "Confirme a pessoa no Mesa B (PID 4200) antes de salvar."}},
      {"one saved profile on two cards, before anything else is checked",
       [&] {
         card(A, "Mesa A").profile = "Mesa A";
         card(B, "Mesa B").profile = "Mesa A";
         card(B, "Mesa B").multipliers[1] = "dois";
       },
       {"error", "Plano não salvo", "O mesmo perfil salvo foi atribuído a duas instâncias."}},
      {"a bad multiplier in a family that is off", [&] { card(B, "Mesa B").multipliers[1] = "dois"; },
       {"error", "Plano não salvo", "Multiplicador inválido; use, por exemplo, 0,5 ou 1"}},
      {"a multiplier out of range", [&] { card(B, "Mesa B").multipliers[0] = "150"; },
       {"error", "Plano não salvo", "Multiplicador deve ser maior que zero e no máximo 100"}},
      {"an alias that differs from a kept one only in case",
       [&] {
         card(A, "Mesa A").alias = "mesa a";
         card(A, "Mesa A").instance.started += 1;  // gone too: validation speaks first
       },
       {"error", "Plano não salvo", "Cada instância precisa de um apelido único"}},
      {"a terminal restarted since the detection", [&] { card(B, "Mesa B").instance.started += 1; },
       {"error", "Plano não salvo",
        "Uma instância do Profit mudou ou fechou. Atualize a detecção e confira novamente."}},
  };
  const std::string before = plan_text();
  const auto bindings = host->bindings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.reset();
    no_cards();
    if (std::string(c.name) != "no cards") two_cards();
    c.arrange();
    save();
    EXPECT_EQ(window.boxes, std::vector<ShownBox>{c.box});
    EXPECT_EQ(window.status, "");
    EXPECT_EQ(plan_text(), before);
    EXPECT_EQ(host->bindings, bindings);
  }
}

TEST_F(PlanSaving, APlanThatDidNotLoadBlocksEverySave) {
  write_plan("{not json");
  start();
  ASSERT_TRUE(host->config_error);
  two_cards();
  save();
  EXPECT_EQ(window.boxes, (std::vector<ShownBox>{{"error", "Salvamento bloqueado",
                                                  "A configuração anterior está inválida. Corrija ou faça backup "
                                                  "dela antes de salvar outro plano."}}));
  EXPECT_EQ(plan_text(), "{not json");
}

TEST_F(PlanSaving, AFileThatCannotBeWrittenIsReportedWithTheSystemsMessage) {
  start();
  two_cards();
  // The data folder's place is taken by a file.
  std::filesystem::remove_all(scratch / "ZorvanePrototype");
  test_support::write_bytes(scratch / "ZorvanePrototype", "x");
  save();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].title, "Plano não salvo");
  EXPECT_FALSE(window.boxes[0].text.empty());
  EXPECT_TRUE(host->bindings.empty());
}

TEST_F(PlanSaving, CardsReplaceTheProfilesTheyClaimAndTheOthersStayAhead) {
  write_plan(R"({"schema_version": 1, "bindings": [
    {"alias": "Antigo", "person_hint": "Ana", "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe"},
    {"alias": "Outro", "person_hint": "Otto", "executable": "D:\\outro.exe"},
    {"alias": "Mesa B", "person_hint": "Bia", "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe"}]})");
  start();
  // A was loaded from "Antigo" and renamed; B is a new profile under a
  // saved alias.
  session::TerminalCard& a = card(A, "  Novo Nome ");
  a.profile = "Antigo";
  a.person = " Ana ";
  a.roles = {"MASTER", "DESATIVADO"};
  a.multipliers = {"2,000", "1"};
  a.sources = {"leftover", " x "};
  session::TerminalCard& b = card(B, "Mesa B");
  b.roles = {"SLAVE", "DESATIVADO"};
  b.multipliers = {"0,5", "1"};
  b.sources = {"  Novo Nome ", "ignored"};
  toggle();
  ASSERT_TRUE(host->copy_active) << (window.boxes.empty() ? window.status : window.boxes.back().text);

  save();
  const auto path = zorvane::file_io::path_text(config_path());
  EXPECT_EQ(window.status, "Plano salvo em " + path + ".");
  EXPECT_EQ(window.boxes, (std::vector<ShownBox>{{"info", "Plano salvo", "Configuração salva com sucesso."}}));
  const zorvane::json::Value saved = zorvane::config::load(config_path());
  const zorvane::json::Value expected = zorvane::json::parse(R"({"schema_version": 1, "bindings": [
    {"alias": "Outro", "person_hint": "Otto", "executable": "D:\\outro.exe"},
    {"alias": "Novo Nome", "person_hint": "Ana", "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe",
     "roles": {"WIN": "MASTER", "WDO": "DESATIVADO"}, "multipliers": {"WIN": 2, "WDO": 1},
     "sources": {"WIN": "", "WDO": ""}},
    {"alias": "Mesa B", "person_hint": "P Mesa B", "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe",
     "roles": {"WIN": "SLAVE", "WDO": "DESATIVADO"}, "multipliers": {"WIN": "0.5", "WDO": 1},
     "sources": {"WIN": "Novo Nome", "WDO": ""}}]})");
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(host->bindings, expected["bindings"]);
  EXPECT_TRUE(host->copy_active) << "saving never pauses";
}

}  // namespace
}  // namespace app::testing
