// The desktop window end to end on three simulated terminals: cards with
// their verdicts, editing, saving the plan, activating, a copied order, a
// pause on an injected fault while the window is compact, and screenshots
// of both views.

#include "app/tk/tk_fixture.hpp"

#include "app/paths.hpp"
#include "zorvane/order_links.hpp"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderDef;
using platform::sim::Side;
using platform::sim::Target;

constexpr platform::Pid MASTER = 4100;
constexpr platform::Pid SLAVE = 4200;
constexpr platform::Pid OTHER = 4300;

class DesktopScenario : public TkTest {
 protected:
  DesktopScenario() {
    add("Mesa A", MASTER);
    add("Mesa B", SLAVE);
    add("Mesa C", OTHER);
    // The master's day, counted from when the window opens.
    builder.place(10s, "Mesa A", "m1", OrderDef::limit(Side::buy, "WINZ25", 1, 127900.0));
    builder.place(20s, "Mesa A", "m2", OrderDef::limit(Side::buy, "WINZ25", 1, 127800.0));
  }

  // Lets virtual time pass, with the window's timers, up to `at` on the
  // scenario's timeline.
  void run_until(std::chrono::nanoseconds at) {
    timers.run_for(scenarios.front()->started() + at - desktop.now());
  }

  // What a user types and picks to make A the WIN master and B its slave
  // at twice the size, with every person confirmed.
  void fill_in_cards() {
    struct Entry {
      platform::Pid pid;
      const char* alias;
      const char* person;
      const char* win_role;
      const char* win_multiplier;
    };
    const Entry entries[] = {{MASTER, "Mesa A", "Ana", "MASTER", "1"},
                             {SLAVE, "Mesa B", "Bruno", "SLAVE", "2"},
                             {OTHER, "Mesa C", "Carla", "DESATIVADO", "1"}};
    for (const Entry& e : entries) {
      tk::Card& c = card(e.pid);
      type(c.alias_entry, e.alias);
      type(c.person_entry, e.person);
      choose(c.role_combos[0], e.win_role);
      type(c.multiplier_entries[0], e.win_multiplier);
      press(c.validation);
    }
  }

  std::string diagnostics(const std::string& file) {
    return test_support::read_bytes(app::diagnostics_folder(link_path()) / file);
  }
};

TEST_F(DesktopScenario, CardsShowEveryTerminalWithItsVerdict) {
  open();
  ASSERT_EQ(app().cards().size(), 3u);
  const platform::Pid pids[] = {MASTER, SLAVE, OTHER};
  for (std::size_t i = 0; i < 3; ++i) {
    tk::Card& c = *app().cards()[i];
    SCOPED_TRACE(c.instance.pid);
    EXPECT_EQ(c.instance.pid, pids[i]);
    EXPECT_EQ(text_of(c.title_label), "Profit " + std::to_string(i + 1));
    EXPECT_EQ(style_of(c.connection_chip), "GreenChip.TLabel");
    EXPECT_TRUE(app().host().capabilities.at(c.instance.pid).can_execute);
    EXPECT_EQ(text_of(c.details_lines[3]).rfind("Comunicação OK (", 0), 0u) << text_of(c.details_lines[3]);
    EXPECT_NE(text_of(c.details_lines[3]).find("Cópia liberada (Simulador · Conta "), std::string::npos);
    EXPECT_EQ(text_of(c.chart_label), "WINZ25 · 1 gráfico");
    EXPECT_EQ(c.position_var->get(), "WIN +0  WDO +0");
    EXPECT_EQ(c.orders_var->get(), "Ordens: 0 (0 abertas)");
  }
  EXPECT_EQ(app().instances_var->get(), "3/3 instâncias OK");
  EXPECT_EQ(app().environment_var->get(), "SIMULADOR");
  EXPECT_EQ(app().banner_var->get(), "PRONTO NO SIMULADOR — CLIQUE EM 'ATIVAR CÓPIA' PARA INICIAR");
  EXPECT_EQ(app().status_text(),
            "Todas as instâncias verificadas no Simulador. Clique em 'Ativar cópia (Simulador)' quando quiser iniciar.");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DesktopScenario, EditSaveActivateCopyThenPauseOnAFaultWhileCompact) {
  open();
  fill_in_cards();
  tk::Card& slave = card(SLAVE);
  EXPECT_EQ(slave.sources[0]->get(), "Mesa A");
  EXPECT_EQ(slave.source_display_vars[0]->get(), "Master 1 · Mesa A");
  EXPECT_EQ(slave.role_badge_var->get(), "SLAVE");
  EXPECT_EQ(card(MASTER).role_badge_var->get(), "MASTER 1");

  press(app().save_btn);
  ASSERT_EQ(boxes, (std::vector<ShownBox>{{"info", "Plano salvo", "Configuração salva com sucesso."}}));
  const auto saved = zorvane::json::parse(test_support::read_bytes(config_path()));
  ASSERT_EQ(saved["bindings"].size(), 3u);
  EXPECT_EQ(saved["bindings"][1]["multipliers"]["WIN"], 2);
  EXPECT_EQ(saved["bindings"][1]["sources"]["WIN"], "Mesa A");
  boxes.clear();

  press(app().toggle_btn);
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  EXPECT_TRUE(app().host().copy_active);
  EXPECT_EQ(app().banner_var->get(), "CÓPIA ATIVA NO SIMULADOR — MONITORANDO E REPLICANDO WIN / WDO");
  EXPECT_EQ(text_of(app().toggle_btn), "PARAR CÓPIA");
  EXPECT_EQ(style_of(app().toggle_btn), "Stop.TButton");
  EXPECT_EQ(app().status_text(), "Cópia ativada no Simulador. Monitorando posições e novas ordens abertas.");

  run_until(13s);
  const auto links = zorvane::load_order_links(link_path());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].slave_pid, SLAVE);
  EXPECT_EQ(links[0].quantity, 2);
  EXPECT_EQ(app().status_text(), "Última replicação: Mesa B (WINZ25): BUY_LIMIT 2 @ 127900");
  EXPECT_EQ(card(MASTER).orders_var->get(), "Ordens: 1 (1 abertas)");
  screenshot("desktop_full");

  press(app().compact_btn);
  EXPECT_EQ(text_of(app().compact_btn), "Editar contas");
  EXPECT_EQ(card(MASTER).compact_roles->get(), "WIN: MASTER 1   WDO: DESATIVADO");
  EXPECT_EQ(slave.compact_roles->get(), "WIN: SLAVE ×2 ← Master 1 · Mesa A   WDO: DESATIVADO");
  for (const auto& c : app().cards()) {
    EXPECT_TRUE(shown(c->compact));
    EXPECT_FALSE(shown(c->normal));
    EXPECT_TRUE(shown(c->title_label)) << "the head stays";
  }
  // The sections stand as in the full view.
  EXPECT_EQ(packed_in_list(),
            (std::vector<std::string>{app().sections.master, card(MASTER).outer, app().sections.slave,
                                      card(SLAVE).outer, app().sections.other, card(OTHER).outer}));
  screenshot("desktop_compact");

  // The slave cannot be read any more: the next pass fails and copying
  // pauses, with the reason on the banner and in the error log.
  desktop.faults().add(Call::open_process, Target::process(SLAVE), Occurrence::always(), FaultAction::fail(5));
  run_until(14s);
  EXPECT_FALSE(app().host().copy_active);
  const std::string reason = app().host()._stop_reason;
  EXPECT_EQ(reason.rfind("Cópia pausada por segurança: ", 0), 0u) << reason;
  // The window names the slave as its card does.
  const std::string named = renamed(reason, "Profit PID 4200", "Mesa B (PID 4200)");
  EXPECT_EQ(app().banner_var->get(), "CÓPIA PAUSADA — " + named);
  EXPECT_EQ(style_of(app().status_card), "Paused.TFrame");
  EXPECT_EQ(text_of(app().toggle_btn), "ATIVAR CÓPIA");
  EXPECT_EQ(app().status_text(), named);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_NE(diagnostics("copy_errors.log").find("RuntimeError: "), std::string::npos);
  EXPECT_NE(diagnostics("app_events.log").find("PAUSA " + reason), std::string::npos);
  // Still compact, every card still on its one line.
  for (const auto& c : app().cards()) EXPECT_TRUE(shown(c->compact));

  desktop.faults().clear();
  run_until(25s);
  ASSERT_EQ(scenarios.front()->actions_done(), 2u);
  EXPECT_EQ(zorvane::load_order_links(link_path()).size(), 1u) << "nothing is sent after the pause";
  EXPECT_EQ(simulated("Mesa B").clicks().size(), 1u) << "one copy, nothing after the pause";
  screenshot("desktop_paused_compact");
  EXPECT_TRUE(callback_errors.empty()) << callback_errors.front();
}

}  // namespace
}  // namespace app::testing
