// What a user reads of the program's texts: terminals named as their cards
// and numbers written the Portuguese way.

#include <filesystem>
#include <optional>
#include <string>

#include "app/session/session_fixture.hpp"
#include "app/session/texts.hpp"

namespace app::session::testing {
namespace {

TEST_F(SessionTest, TerminalsAreNamedAsTheirCards) {
  inject(5200, "Ana");
  inject(5300, "  ");  // a blank alias: the card's number names it
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Profit PID 5200 (WIN) não está liberado para envio", "Ana (PID 5200) (WIN) não está liberado para envio"},
      {"Profit PID 5300 (WDO) não está liberado para envio", "Profit 2 (PID 5300) (WDO) não está liberado para envio"},
      {"ordem vinculada na conta PID 5200 ainda aberta", "ordem vinculada na conta Ana (PID 5200) ainda aberta"},
      {"Profit PID 9999 não localizado", "Profit PID 9999 não localizado"},
      {"Profit PID 52001 não localizado", "Profit PID 52001 não localizado"},
      {"PID 5200 sem prefixo", "PID 5200 sem prefixo"},
      {"Profit de PID 5200 mostrado", "Profit de PID 5200 mostrado"},
      {"Profit PID 5200 | Profit PID 9999 | conta PID 5300",
       "Ana (PID 5200) | Profit PID 9999 | conta Profit 2 (PID 5300)"},
  };
  for (const auto& k : cases) EXPECT_EQ(session.name_terminals(k.message), k.shown) << k.message;
}

TEST(PortugueseNumbers, OneFormPerKind) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Latência: 12.50 ms", "Latência: 12,50 ms"},
      {"Comunicação OK (0.00 ms) · 1 gráfico(s)", "Comunicação OK (0,00 ms) · 1 gráfico(s)"},
      {"Mesa B (WINZ25): BUY_LIMIT 2 @ 127500.0", "Mesa B (WINZ25): BUY_LIMIT 2 @ 127500"},
      {"Mesa B (WDOZ25): ordem movida para 5064.5", "Mesa B (WDOZ25): ordem movida para 5064,5"},
      {"A (WIN): SELL_LIMIT 1 @ 127500.0 | B (WDO): ordem movida para 5064.0",
       "A (WIN): SELL_LIMIT 1 @ 127500 | B (WDO): ordem movida para 5064"},
      {"@ 5064.05", "@ 5064,05"},  // only a whole ".0" goes
      {"@ -3.0", "@ -3"},
      {"Versão 1.2.0 atualizada.", "Versão 1.2.0 atualizada."},
      {"multiplicador 0.5", "multiplicador 0.5"},
      {"2.5 msg", "2.5 msg"},
      {"Ordens: 3 (1 abertas)", "Ordens: 3 (1 abertas)"},
  };
  for (const auto& k : cases) EXPECT_EQ(portuguese_numbers(k.text), k.shown) << k.text;
}

TEST(StartLine, ReportsTheFrozenMarkerAlone) {
  const struct {
    const char* description;
    PackagingMarkers markers;
    const char* portable;
  } cases[] = {
      {"a source-tree run", {}, "False"},
      {"the released program", {.extraction_folder = std::nullopt, .frozen = false, .compiled_build = true}, "False"},
      {"a one-file package", {.extraction_folder = std::filesystem::path("x"), .frozen = false}, "False"},
      {"a frozen program", {.extraction_folder = std::nullopt, .frozen = true}, "True"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(start_line("INÍCIO", 42, k.markers, "links/order_links.json"),
              std::string("INÍCIO pid=42 portátil=") + k.portable + " vínculos=links/order_links.json")
        << k.description;
  }
}

}  // namespace
}  // namespace app::session::testing
