// The window as it is built: title and sizes, the theme, the header and
// footer, the banner's wrapping, the card area, the plan load, the start
// line of the event log and the dark title bar; and the terminal list
// refresh.

#include "app/tk/tk_fixture.hpp"

#include <unistd.h>

#include "app/paths.hpp"
#include "zorvane/support/file_io.hpp"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

class WindowTest : public TkTest {
 protected:
  int x_of(const std::string& widget) { return std::stoi(tcl().call({"winfo", "rootx", widget})); }
  int width_of(const std::string& widget) { return std::stoi(tcl().call({"winfo", "width", widget})); }
  void resize(int width) {
    tcl().call({"wm", "geometry", ".", std::to_string(width) + "x820"});
    tcl().update();
  }
  std::string events_log() {
    return test_support::read_bytes(app::diagnostics_folder(link_path()) / "app_events.log");
  }
};

TEST_F(WindowTest, OpensWithoutAPlanQuietlyWithItsTitleSizesAndHeaderOrder) {
  add("Mesa A", 4100);
  open();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(app().host().bindings.empty());
  EXPECT_FALSE(app().host().config_error);
  EXPECT_EQ(tcl().call({"wm", "title", "."}), "Veltrano — Simulador");
  EXPECT_EQ(tcl().call({"wm", "minsize", "."}), "1040 620");
  EXPECT_EQ(width_of("."), 1240);
  EXPECT_EQ(tcl().call({"winfo", "height", "."}), "820");
  // Left to right: "Modo compacto", "Sincronizar", "Atualizar", "ATIVAR CÓPIA".
  EXPECT_LT(x_of(app().compact_btn), x_of(app().sync_btn));
  EXPECT_LT(x_of(app().sync_btn), x_of(app().refresh_btn));
  EXPECT_LT(x_of(app().refresh_btn), x_of(app().toggle_btn));
  EXPECT_EQ(text_of(app().compact_btn), "Modo compacto");
  EXPECT_EQ(style_of(app().toggle_btn), "Accent.TButton");
  EXPECT_EQ(text_of(app().save_btn), "Salvar plano");
  EXPECT_EQ(tcl().call({app().status_label, "cget", "-wraplength"}), "960");
  const std::string start = "INÍCIO pid=" + std::to_string(::getpid()) +
                            " portátil=False vínculos=" + zorvane::file_io::path_text(link_path());
  EXPECT_NE(events_log().find(start), std::string::npos) << events_log();
}

TEST_F(WindowTest, ThemeIsInstalledBeforeTheWidgets) {
  open();
  EXPECT_EQ(tcl().call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(tcl().call({".", "cget", "-background"}), "#0B1117");
  EXPECT_EQ(tcl().call({"ttk::style", "lookup", "Stop.TButton", "-background"}), "#C73746");
  EXPECT_EQ(tcl().call({"ttk::style", "map", "Accent.TButton", "-background"}), "active #20AD9D");
  EXPECT_EQ(tcl().call({"ttk::style", "lookup", "HeaderReal.TLabel", "-font"}), "{Bahnschrift} 9 bold");
  // Every combobox's drop-down list takes the option database's colours.
  const std::string list = tcl().eval("ttk::combobox .probe; return [ttk::combobox::PopdownWindow .probe].f.l");
  EXPECT_EQ(tcl().call({list, "cget", "-background"}), "#0D141C");
  EXPECT_EQ(tcl().call({list, "cget", "-foreground"}), "#F1F5F9");
  EXPECT_EQ(tcl().call({list, "cget", "-selectbackground"}), "#145A56");
  EXPECT_EQ(tcl().call({app().canvas, "cget", "-background"}), "#0B1117");
}

TEST_F(WindowTest, BrokenPlanIsReportedAfterTheCardsAndBlocksEverySave) {
  add("Mesa A", 4100);
  write_config("{\"schema_version\": 1, \"bindings\": [");
  open();
  ASSERT_EQ(app().cards().size(), 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "error");
  EXPECT_EQ(boxes[0].title, "Configuração não carregada");
  // The reader's position in Portuguese, not the parser's English.
  EXPECT_EQ(boxes[0].text,
            "O arquivo de configuração não pôde ser lido:\nJSON inválido na linha 1, coluna 36.\n\n"
            "Nenhuma alteração será salva por esta sessão.");
  EXPECT_TRUE(app().host().bindings.empty());
  EXPECT_EQ(app().status_text(), "Configuração inválida. Salvamento bloqueado para preservar os dados existentes.");

  fill(4100, "Mesa A", "Ana");
  press(app().save_btn);
  EXPECT_EQ(boxes.back(), (ShownBox{"error", "Salvamento bloqueado",
                                    "A configuração anterior está inválida. Corrija ou faça backup dela antes de "
                                    "salvar outro plano."}));
  EXPECT_EQ(test_support::read_bytes(config_path()), "{\"schema_version\": 1, \"bindings\": [");
}

TEST_F(WindowTest, BannerWrapsToTheStatusCardAndTheFooterAlwaysAt960) {
  open();
  struct Case {
    int window;
    int card;
    const char* wrap;
  };
  for (const Case& c : {Case{1240, 1204, "1180"}, Case{1040, 1004, "980"}, Case{1400, 1364, "1340"}}) {
    SCOPED_TRACE(c.window);
    resize(c.window);
    EXPECT_EQ(width_of(app().status_card), c.card);
    EXPECT_EQ(tcl().call({app().banner_label, "cget", "-wraplength"}), c.wrap);
    EXPECT_EQ(tcl().call({app().status_label, "cget", "-wraplength"}), "960");
  }
}

TEST_F(WindowTest, CardFrameSpansTheCanvasAndTheScrollRegionCoversEveryCard) {
  for (platform::Pid pid : {4100u, 4200u, 4300u, 4400u}) add("Mesa " + std::to_string(pid), pid);
  open();
  for (int width : {1240, 1500}) {
    resize(width);
    EXPECT_EQ(tcl().call({app().canvas, "itemcget", app().card_window, "-width"}),
              std::to_string(width_of(app().canvas)));
    EXPECT_EQ(width_of(app().cards_frame), width_of(app().canvas));
  }
  const std::string region = tcl().call({app().canvas, "cget", "-scrollregion"});
  const int bottom = std::stoi(region.substr(region.rfind(' ') + 1));
  EXPECT_GE(bottom, std::stoi(tcl().call({"winfo", "height", app().cards_frame})));
  EXPECT_GT(bottom, std::stoi(tcl().call({"winfo", "height", app().canvas}))) << "four cards overflow the area";
}

TEST_F(WindowTest, DarkTitleBarIsAskedForAndARefusalChangesNothing) {
  open();
  const std::uint64_t own = std::stoull(tcl().call({"winfo", "id", "."}), nullptr, 0);
  // The simulated desktop knows no window of this X display: the request
  // fails, and the window opens all the same.
  const auto calls = desktop.window_calls();
  const std::string expected = "DwmSetWindowAttribute(" + std::to_string(own) + ",20,1)=" +
                               std::to_string(platform::win::E_HANDLE);
  EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end());
  EXPECT_EQ(tcl().call({"winfo", "exists", app().toggle_btn}), "1");
}

class RefreshTest : public TkTest {};

TEST_F(RefreshTest, NoTerminalShowsTheHintAndNoSections) {
  open();
  EXPECT_TRUE(app().cards().empty());
  EXPECT_TRUE(app().host().cards_state.empty());
  EXPECT_TRUE(app().sections.master.empty());
  EXPECT_TRUE(app().sections.slave.empty());
  EXPECT_TRUE(app().sections.other.empty());
  ASSERT_EQ(packed_in_list(), std::vector<std::string>{app().empty_label});
  EXPECT_EQ(text_of(app().empty_label),
            "Nenhum processo Profit com janela visível foi encontrado. Abra o Profit e clique em Atualizar detecção.");
  EXPECT_EQ(app().status_text(), "Nenhuma instância detectada. Nenhuma ordem pode ser enviada.");
  EXPECT_EQ(app().instances_var->get(), "0/0 instâncias OK");
  EXPECT_EQ(app().latency_var->get(), "Latência: —");
  EXPECT_EQ(app().environment_var->get(), "SIMULADOR");
  EXPECT_EQ(style_of(app().environment_label), "HeaderBadge.TLabel");
  EXPECT_EQ(app().banner_var->get(), "CÓPIA INATIVA — AGUARDANDO SIMULADOR PRONTO");
  EXPECT_EQ(style_of(app().banner_label), "Paused.TLabel");
}

TEST_F(RefreshTest, PressingRefreshAgainGivesTheSameCardsAndNothingAccumulates) {
  add("Mesa A", 4100);
  add("Mesa B", 4200);
  open();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    press(app().refresh_btn);
    ASSERT_EQ(app().cards().size(), 2u);
    EXPECT_EQ(text_of(app().cards()[0]->title_label), "Profit 1");
    EXPECT_EQ(text_of(app().cards()[1]->title_label), "Profit 2");
    EXPECT_EQ(app().cards()[0]->instance.pid, 4100u);
    // Three section headers and two cards, nothing left from before.
    EXPECT_EQ(tcl().call({"llength", tcl().call({"winfo", "children", app().cards_frame})}), "5");
    EXPECT_EQ(app()._telemetry_vars.size(), 2u);
    EXPECT_EQ(app().host().capabilities.size(), 2u);
    EXPECT_EQ(app().host()._latencies.size(), 2u);
    EXPECT_EQ(app().status_text(), "Todas as instâncias verificadas no Simulador. Clique em 'Ativar cópia "
                                   "(Simulador)' quando quiser iniciar.");
  }
}

TEST_F(RefreshTest, RefreshWhileCopyingPausesBeforeItTearsTheCardsDown) {
  add("Mesa A", 4100);
  add("Mesa B", 4200);
  open();
  route_a_to_b();
  press(app().toggle_btn);
  ASSERT_TRUE(app().host().copy_active);
  press(app().refresh_btn);
  EXPECT_FALSE(app().host().copy_active);
  EXPECT_EQ(timers.pending(), 0u);
  const std::string message = "Detecção atualizada; cópia pausada para conferência.";
  EXPECT_EQ(app().host()._stop_reason, message);
  EXPECT_EQ(app().banner_var->get(), "CÓPIA PAUSADA — " + message);
  EXPECT_EQ(app().status_text(), "Todas as instâncias verificadas no Simulador. Clique em 'Ativar cópia "
                                 "(Simulador)' quando quiser iniciar.");
  const std::string log = test_support::read_bytes(app::diagnostics_folder(link_path()) / "app_events.log");
  EXPECT_NE(log.find("PAUSA " + message), std::string::npos);
  // The new cards start as new cards.
  EXPECT_EQ(card(4100).alias.get(), "");
}

TEST_F(RefreshTest, TerminalThatExitsDuringRefreshKeepsAnUnreleasedCard) {
  add("Mesa A", 4100);
  add("Mesa B", 4200);
  // Discovery opens the process once; it ends as the card probes it.
  desktop.faults().add(Call::open_process, Target::process(4200), Occurrence::nth(2), FaultAction::end_process());
  open();
  ASSERT_EQ(app().cards().size(), 2u);
  tk::Card& gone = card(4200);
  EXPECT_FALSE(app().host().capabilities.at(4200).can_execute);
  EXPECT_EQ(text_of(gone.connection_chip), "● Sem comunicação");
  EXPECT_EQ(style_of(gone.connection_chip), "RedChip.TLabel");
  EXPECT_EQ(text_of(gone.account_chip), "Conta indisponível");
  EXPECT_EQ(text_of(gone.details_lines[3]).rfind("Integração indisponível: ", 0), 0u) << text_of(gone.details_lines[3]);
  EXPECT_FALSE(app().host()._latencies.contains(4200));
  EXPECT_EQ(app().status_text(), "Algumas instâncias ainda não estão liberadas para envio.");
  EXPECT_EQ(app().instances_var->get(), "1/2 instâncias OK");
  EXPECT_EQ(app().environment_var->get(), "VERIFICAR AMBIENTE");
  EXPECT_EQ(style_of(app().environment_label), "HeaderAlert.TLabel");
  EXPECT_EQ(app().banner_var->get(), "CÓPIA INATIVA — AGUARDANDO SIMULADOR PRONTO");
  EXPECT_TRUE(callback_errors.empty()) << callback_errors.front();
}

TEST_F(RefreshTest, CardsBuiltWhileCompactStartOnTheirCompactLine) {
  add("Mesa A", 4100);
  open();
  press(app().compact_btn);
  start_later("Mesa B", 4200);
  press(app().refresh_btn);
  ASSERT_EQ(app().cards().size(), 2u);
  for (const auto& c : app().cards()) {
    EXPECT_TRUE(shown(c->compact));
    EXPECT_FALSE(shown(c->normal));
  }
}

}  // namespace
}  // namespace app::testing
