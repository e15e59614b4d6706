// Copying from the web page: activation and its refusals, the polling
// thread (cadence, failures, a stale thread, shutdown), the manual pass, the
// mandatory update and the one program that may copy at a time.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/engine/activation.hpp"
#include "platform/win_constants.hpp"
#include "web_fixture.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace ui_web::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderState;
using platform::sim::Target;

const std::string ACTIVE_ON_SIMULATOR = "Cópia ativada (Simulador). Monitorando posições e novas ordens abertas.";
const std::string OTHER_PROGRAM = "RuntimeError: Outra instância do Veltrano está copiando; cópia não ativada";

// A controller whose passes can be made to fail and are recorded: the
// virtual time and thread of each route collection once `recording` is on.
class ScriptedController : public WebCopyController {
 public:
  using WebCopyController::WebCopyController;
  bool recording = false;
  std::deque<std::function<void()>> next_passes;  // run at a pass's start, in order; may throw
  std::vector<double> pass_times;
  std::vector<platform::ThreadId> pass_threads;

  app::engine::Routes _collect_routes() override {
    if (recording) {
      pass_times.push_back(std::chrono::duration<double>(platform::api().monotonic_now()).count());
      pass_threads.push_back(platform::api().get_current_thread_id());
      if (!next_passes.empty()) {
        const auto step = std::move(next_passes.front());
        next_passes.pop_front();
        step();
      }
    }
    return WebCopyController::_collect_routes();
  }
};

class Copying : public WebTest {
 protected:
  // Mesa (5100) MASTER in WIN of Ana (5200), both detected and named.
  void mesa_and_ana(bool scripted = false, TerminalStart ana = {}) {
    add_mesa_and_ana(std::move(ana));
    detect_mesa_and_ana(scripted);
  }
  // The two terminals, before the controller is made.
  void add_mesa_and_ana(TerminalStart ana = {}) {
    add("Mesa", 5100, {{"WINZ25"}, {{"WINZ25", 0}}});
    add("Ana", 5200, std::move(ana));
  }
  void detect_mesa_and_ana(bool scripted = false) {
    if (scripted) {
      sim.built();
      controller.reset();
      controller = std::make_unique<ScriptedController>(options());
    } else {
      make();
    }
    web().refresh();
    web().update_card(5100, Value{{"alias", "Mesa"}});
    web().update_card(5200, Value{{"alias", "Ana"}});
    set_role(5100, "WIN", "MASTER");
    set_role(5200, "WIN", "SLAVE", "Mesa");
  }
  ScriptedController& scripted() { return static_cast<ScriptedController&>(web()); }

  void place(const std::string& id, std::int64_t quantity = 2) {
    sim.place("Mesa", master_order(id, Side::buy, quantity, 127500.0));
  }
  std::size_t ana_open_orders() {
    std::size_t n = 0;
    for (const auto& o : sim["Ana"].orders()) n += o.is_open() ? 1 : 0;
    return n;
  }
  std::vector<zorvane::OrderLink> saved_links() { return zorvane::load_order_links(scratch / "order_links.json"); }
  std::string copy_errors() {
    const auto path = scratch / "diagnostics" / "copy_errors.log";
    return std::filesystem::exists(path) ? test_support::read_bytes(path) : "";
  }
  double seconds() { return std::chrono::duration<double>(sim.desktop.now()).count(); }
  // Whether some program holds the copy lock: a second one would find it.
  bool copy_lock_taken() {
    const platform::Handle probe = sim.desktop.create_mutex_w(app::engine::CopyInstanceLock::DEFAULT_NAME, 0);
    const bool held = sim.desktop.get_last_error() == platform::win::ERROR_ALREADY_EXISTS;
    sim.desktop.close_handle(probe);
    return held;
  }

  // The update server's answer to a check.
  Value manifest = Value{{"latest_version", "1.0.0"}};
  void serve_manifest() {
    http_get = [this](const std::string&) { return manifest; };
  }
};

TEST_F(Copying, ActivationRefusalsLeaveCopyingOffAndTheStateAsItWas) {
  add("Mesa", 5100, {{"WINZ25"}, {{"WINZ25", 0}}});
  add("Ana", 5200);
  add("Bia", 5300);
  add("Caio", 5400);
  serve_manifest();
  make();
  const auto cards = [this](const std::vector<std::tuple<platform::Pid, std::string, std::string, std::string>>& set) {
    web().refresh();
    for (const auto& [pid, alias, win, wdo] : set) {
      web().update_card(pid, Value{{"alias", alias}, {"roles", {{"WIN", win}, {"WDO", wdo}}}});
    }
  };
  const auto route = [&] { cards({{5100, "Mesa", "MASTER", "DESATIVADO"}, {5200, "Ana", "SLAVE", "DESATIVADO"}}); };
  app::engine::CopyInstanceLock other_program;
  std::optional<std::size_t> unreadable;
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"no terminal detected", [&] { cards({}); web()._card_order.clear(); web().cards_state.clear(); },
       "ValueError: Nenhum Profit detectado."},
      {"slaves no master takes",
       [&] {
         cards({{5100, "Mesa", "MASTER", "MASTER"}, {5400, "Caio", "DESATIVADO", "MASTER"},
                {5200, "Ana", "SLAVE", "DESATIVADO"}, {5300, "Bia", "DESATIVADO", "SLAVE"}});
         web().update_card(5200, Value{{"sources", {{"WIN", "Mesa X"}}}});
       },
       "ValueError: WIN: conta Ana aponta para 'Mesa X' (não é MASTER) · WDO: conta Bia sem Master selecionada"},
      {"masters only", [&] { cards({{5100, "Mesa", "MASTER", "MASTER"}}); },
       std::string("ValueError: ") + app::engine::INCOMPLETE_ROUTES},
      {"a multiplier that does not parse",
       [&] {
         route();
         web().update_card(5300, Value{{"multipliers", {{"WDO", "dois"}}}});
       },
       std::string("ValueError: Profit 2 (PID 5300), WDO: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
      {"two masters behind one label",
       [&] {
         cards({{5100, "Mesa", "MASTER", "DESATIVADO"}, {5400, " mesa", "MASTER", "DESATIVADO"},
                {5200, "Ana", "SLAVE", "DESATIVADO"}});
         web().update_card(5200, Value{{"sources", {{"WIN", "Mesa"}}}});
       },
       "RuntimeError: Masters com o mesmo nome em WIN: Mesa"},  // the later card: Caio is detected first
      {"a slave never inspected",
       [&] {
         route();
         web().capabilities.erase(5200);
       },
       "RuntimeError: Profit PID 5200 (WIN) não está liberado para envio: desconhecido"},
      {"a master that cannot execute",
       [&] {
         route();
         web().capabilities.at(5100).can_execute = false;
         web().capabilities.at(5100).reason = "Boleta fechada";
       },
       "RuntimeError: Profit PID 5100 (WIN) não está liberado para envio: Boleta fechada"},
      {"a links file that is no list",
       [&] {
         route();
         test_support::write_bytes(scratch / "order_links.json", "{}");
       },
       "ValueError: Arquivo de vínculos de ordens inválido"},
      {"a master whose baseline cannot be read",
       [&] {
         route();
         unreadable = sim.desktop.faults().add(Call::read_memory, Target::process(5100), Occurrence::always(),
                                               FaultAction::fail());
       },
       "the read's own error"},
      {"another program copying", [&] {
         route();
         ASSERT_TRUE(other_program.try_acquire());
       },
       OTHER_PROGRAM},
      {"a mandatory update",
       [&] {
         route();
         manifest = Value{{"latest_version", "1.2.0"}, {"mandatory", true}};
         web().update_manager->check_now();
       },
       "RuntimeError: Atualização obrigatória v1.2.0 disponível. Instale a atualização para continuar operando."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(scratch / "order_links.json");
    c.setup();
    web().status = "antes";
    const app::engine::OrderKey earlier{1, "8000"};
    web()._tracked_open_orders.insert_or_assign(earlier, zorvane::vcl::OrderSnapshot{});
    const std::string expected =
        unreadable ? error([] { zorvane::vcl::read_routing_snapshot(5100); }) : c.error;
    EXPECT_EQ(error([&] { web().toggle_copy(); }), expected);
    EXPECT_FALSE(web().copy_active);
    EXPECT_EQ(web().status, "antes");
    EXPECT_EQ(web().live_polling_threads(), 0u);
    EXPECT_TRUE(web()._tracked_open_orders.contains(earlier)) << "the baseline is rebuilt only after every check";
    EXPECT_EQ(copy_lock_taken(), other_program.held()) << "a refused activation lets the copy lock go";
    other_program.release();
    if (unreadable) sim.desktop.faults().remove(*unreadable);
    unreadable.reset();
    manifest = Value{{"latest_version", "1.0.0"}};
    web().update_manager->check_now();
  }
  EXPECT_EQ(log_text().find("CÓPIA ATIVADA"), std::string::npos);
}

TEST_F(Copying, ALinkThatDisagreesShowsItsRefusalInTheStatusLine) {
  add_mesa_and_ana();
  OrderDef master = master_order("9001", Side::buy, 1, 127500.0);
  master.profit_id = 11;
  master.state = OrderState::cancelled;
  sim.builder.terminal("Mesa").order("9001", master);
  OrderDef slave = master_order("7001", Side::buy, 1, 127500.0);
  slave.profit_id = 21;
  sim.builder.terminal("Ana").order("7001", slave);
  detect_mesa_and_ana();
  zorvane::save_order_links(scratch / "order_links.json",
                            {{5100, 11, 5200, 21, "9001", "7001", "WINZ25", 1, 1, 127500.0, 0.0, 0, 2}});
  const std::string refusal =
      "Cópia não ativada: a ordem 9001 do master foi encerrada, mas a ordem vinculada no Profit PID 5200 ainda está "
      "aberta. Cancele a ordem vinculada antes de continuar.";
  EXPECT_EQ(error([&] { web().toggle_copy(); }), "RuntimeError: " + refusal);
  EXPECT_EQ(web().status, refusal);
  EXPECT_FALSE(web().copy_active);
  EXPECT_FALSE(copy_lock_taken());
  EXPECT_EQ(web()._order_links.size(), 1u) << "the file's links are loaded before they are checked";
}

TEST_F(Copying, ActivationTakesTheBaselineAndPollsEveryThirdOfASecondUntilPaused) {
  mesa_and_ana();
  place("9000");  // standing before activation: never copied
  const Value active = web().toggle_copy();
  EXPECT_TRUE(active["copy_active"]);
  EXPECT_EQ(active["status"], ACTIVE_ON_SIMULATOR);
  EXPECT_EQ(active["stop_reason"], "");
  EXPECT_TRUE(copy_lock_taken());
  EXPECT_TRUE(web()._tracked_open_orders.contains({5100, "9000"}));
  EXPECT_NE(log_text().find("CÓPIA ATIVADA"), std::string::npos);

  const auto reads = sim.desktop.read_calls();
  sim.desktop.advance(290ms);
  EXPECT_EQ(sim.desktop.read_calls(), reads) << "the first pass comes 0.3 s after the start, not at once";
  sim.desktop.advance(2s);
  EXPECT_EQ(ana_open_orders(), 0u);
  EXPECT_EQ(web().status, ACTIVE_ON_SIMULATOR) << "a pass without actions leaves the status";

  place("9001");
  sim.desktop.advance(2s);
  EXPECT_EQ(ana_open_orders(), 1u);
  EXPECT_EQ(web().status, "Última replicação: Ana (WINZ25): BUY_LIMIT 2 @ 127500.0");
  ASSERT_EQ(saved_links().size(), 1u);
  EXPECT_EQ(saved_links()[0].master_order_id, "9001");
  EXPECT_EQ(card_in(web().get_state(), 5200)["orders_open"], 1) << "the pass refreshes the slave's card";

  const Value paused = web().toggle_copy();
  EXPECT_FALSE(paused["copy_active"]);
  EXPECT_EQ(paused["status"], USER_PAUSE);
  EXPECT_EQ(paused["stop_reason"], USER_PAUSE);
  EXPECT_FALSE(copy_lock_taken());
  EXPECT_NE(log_text().find(std::string("PAUSA ") + USER_PAUSE), std::string::npos);
  sim.desktop.advance(1ms);
  EXPECT_EQ(web().live_polling_threads(), 0u) << "the waiting thread ends at once";
  place("9002");
  sim.desktop.advance(2s);
  EXPECT_EQ(ana_open_orders(), 1u);
  EXPECT_EQ(web().toggle_copy()["stop_reason"], "") << "activating again clears the reason";
  web()._real_accounts_detected = true;
  web().toggle_copy();
  EXPECT_EQ(web().toggle_copy()["status"], "Cópia ativada (Conta Real). Monitorando posições e novas ordens abertas.");
}

TEST_F(Copying, AnyFailureOfAPolledPassPausesAndIsLoggedByItsKind) {
  mesa_and_ana(true);
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string line_end;
    std::string reason;
  } cases[] = {
      {"value error", [] { throw zorvane::ValueError("M"); }, "ValueError: M\n", "M"},
      {"system error", [] { throw zorvane::OsError("disco cheio", 28); }, "OSError: disco cheio\n", "disco cheio"},
      {"uncertain action", [] { throw zorvane::AccessibleActionUncertain("talvez enviado"); },
       "AccessibleActionUncertain: talvez enviado\n", "talvez enviado"},
      {"a fault of the program", [] { throw std::logic_error("índice fora"); }, "Exception: índice fora\n",
       "índice fora"},
      {"not even a standard exception", [] { throw 7; }, "Exception: erro desconhecido\n", "erro desconhecido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web().toggle_copy();
    ASSERT_TRUE(web().copy_active);
    scripted().recording = true;
    scripted().next_passes = {c.fail};
    sim.desktop.advance(1s);
    scripted().recording = false;
    EXPECT_FALSE(web().copy_active);
    EXPECT_EQ(web()._stop_reason, SAFETY_PAUSE + c.reason);
    EXPECT_EQ(web().status, SAFETY_PAUSE + c.reason);
    const std::string errors = copy_errors();
    EXPECT_EQ(errors.substr(errors.size() - c.line_end.size()), c.line_end);
    EXPECT_EQ(web().live_polling_threads(), 0u);
    EXPECT_FALSE(copy_lock_taken());
  }
}

TEST_F(Copying, AnOrderNotYetReachableWaitsOneSecondAndCopyingGoesOn) {
  mesa_and_ana(true);
  web().toggle_copy();
  const double start = seconds();
  scripted().recording = true;
  scripted().next_passes = {[] { throw zorvane::OrderTemporarilyUnavailable("ordem 9001 ainda sem marcador"); }, [] {}};
  sim.desktop.advance(1400ms);
  ASSERT_EQ(scripted().pass_times.size(), 2u);
  EXPECT_NEAR(scripted().pass_times[0] - start, 0.3, 1e-6);
  EXPECT_NEAR(scripted().pass_times[1] - scripted().pass_times[0], 1.0, 1e-6);
  EXPECT_TRUE(web().copy_active);
  EXPECT_EQ(web().status, "Cópia ativa; aguardando a ordem aparecer no Profit: ordem 9001 ainda sem marcador")
      << "an empty pass after it leaves the waiting text";
  EXPECT_EQ(copy_errors(), "");
  sim.desktop.advance(1s);
  ASSERT_GE(scripted().pass_times.size(), 3u);
  EXPECT_LT(scripted().pass_times[2] - scripted().pass_times[1], 1.0) << "back to 0.3 s after a normal pass";
}

TEST_F(Copying, APollingThreadOfAnEarlierActivationEndsByItself) {
  mesa_and_ana(true);
  web().toggle_copy();
  {
    std::lock_guard hold(web()._lock);
    sim.desktop.advance(400ms);  // the thread woke at 0.3 s and waits for the lock
    web().toggle_copy();         // pause: the waiting thread does not see the event
    web().toggle_copy();         // activate: it cannot end while the lock is held
    EXPECT_EQ(web().live_polling_threads(), 2u);
    scripted().recording = true;
  }
  sim.desktop.advance(3s);
  EXPECT_EQ(web().live_polling_threads(), 1u);
  ASSERT_FALSE(scripted().pass_threads.empty());
  EXPECT_EQ(std::set<platform::ThreadId>(scripted().pass_threads.begin(), scripted().pass_threads.end()).size(), 1u)
      << "only the new thread polls";
}

TEST_F(Copying, ShutdownLetsThePassInFlightFinishAndSaveItsLink) {
  TerminalStart slow;
  slow.timing.ack_delay = 2s;  // the copy shows 2 s after its click: a pass longer than any join time-out
  mesa_and_ana(false, slow);
  web().toggle_copy();
  place("9001");
  sim.desktop.advance(310ms);
  ASSERT_EQ(ana_open_orders(), 0u) << "the pass has not yet confirmed its copy";
  ASSERT_TRUE(saved_links().empty());
  const double start = seconds();
  web().shutdown();
  EXPECT_GT(seconds() - start, 1.5);
  EXPECT_EQ(ana_open_orders(), 1u);
  EXPECT_EQ(saved_links().size(), 1u);
  EXPECT_TRUE(web().copy_active) << "shutdown leaves the flag";
  EXPECT_EQ(web().live_polling_threads(), 0u);
  EXPECT_EQ(error([&] { web()._start_polling_thread(); }), "(no error)");
  EXPECT_EQ(web().live_polling_threads(), 0u) << "no thread starts after shutdown";
}

TEST_F(Copying, CommandsWaitForThePassInFlightAndNeverRunBesideIt) {
  mesa_and_ana();
  web().toggle_copy();
  place("9001");
  sim.desktop.advance(310ms);
  ASSERT_EQ(ana_open_orders(), 0u);
  const auto [state, message] = web().sync_now();
  EXPECT_EQ(message, "Posições e ordens já estão sincronizadas.") << "the manual pass ran after the polled one";
  EXPECT_EQ(ana_open_orders(), 1u);

  place("9002");
  sim.desktop.advance(1s);
  place("9003");
  sim.desktop.advance(310ms);
  const std::size_t before = ana_open_orders();
  web().toggle_copy();  // pause, once the pass in flight has ended
  EXPECT_EQ(ana_open_orders(), 3u);
  EXPECT_LT(before, 3u) << "the pause came while the pass ran";
  const auto reads = sim.desktop.read_calls();
  sim.desktop.advance(2s);
  EXPECT_EQ(sim.desktop.read_calls(), reads) << "no pass after the pause";

  // An activation while a manual pass runs waits for it, and its baseline
  // then covers what the pass copied.
  place("9004");
  auto manual = platform::spawn("manual pass", [this] { return web().sync_now().message; });
  sim.desktop.advance(20ms);
  ASSERT_EQ(ana_open_orders(), 3u) << "the manual pass is under way";
  EXPECT_TRUE(web().toggle_copy()["copy_active"]);
  EXPECT_EQ(manual.get(), "Sincronizado: Ana (WINZ25): BUY_LIMIT 2 @ 127500.0");
  sim.desktop.advance(2s);
  EXPECT_EQ(ana_open_orders(), 4u) << "copied once";
}

TEST_F(Copying, AManualPassNeedsAnActivationSinceTheLastDetectionAndTheCopyLock) {
  mesa_and_ana();
  const std::string not_activated = "RuntimeError: Ative a cópia ao menos uma vez antes de sincronizar.";
  EXPECT_EQ(error([&] { web().sync_now(); }), not_activated) << "empty tables would copy every standing order";
  place("9000");
  web().toggle_copy();
  web().toggle_copy();
  place("9001");
  const auto [state, message] = web().sync_now();
  EXPECT_EQ(message, "Sincronizado: Ana (WINZ25): BUY_LIMIT 2 @ 127500.0");
  EXPECT_EQ(state["status"], message);
  EXPECT_EQ(state["stop_reason"], USER_PAUSE) << "the manual pass does not change the copy state";
  EXPECT_EQ(ana_open_orders(), 1u) << "the order standing at activation is not copied";
  EXPECT_FALSE(copy_lock_taken()) << "the lock taken for the pass is let go";

  app::engine::CopyInstanceLock other_program;
  ASSERT_TRUE(other_program.try_acquire());
  EXPECT_EQ(error([&] { web().sync_now(); }),
            "RuntimeError: Outra instância do Veltrano está copiando; sincronização não executada.");
  other_program.release();

  web().refresh();
  EXPECT_EQ(error([&] { web().sync_now(); }), not_activated);
}

TEST_F(Copying, AFailedManualPassPausesAnActiveCopyOnly) {
  mesa_and_ana(true);
  web().toggle_copy();
  web().toggle_copy();
  scripted().recording = true;
  scripted().next_passes = {[] { throw zorvane::ValueError("M"); }};
  EXPECT_EQ(error([&] { web().sync_now(); }), "ValueError: M");
  EXPECT_EQ(web()._stop_reason, USER_PAUSE) << "a paused copy stays as it was";
  EXPECT_EQ(copy_errors(), "");

  web().toggle_copy();
  scripted().next_passes = {[] { throw zorvane::OrderTemporarilyUnavailable("ainda não"); }};
  EXPECT_EQ(error([&] { web().sync_now(); }), "OrderTemporarilyUnavailable: ainda não");
  EXPECT_TRUE(web().copy_active) << "an order not yet reachable pauses nothing";

  scripted().next_passes = {[] { throw zorvane::ValueError("M"); }};
  EXPECT_EQ(error([&] { web().sync_now(); }), "ValueError: M");
  EXPECT_FALSE(web().copy_active) << "the polling thread must not go on past it";
  EXPECT_EQ(web()._stop_reason, SAFETY_PAUSE + std::string("M"));
  EXPECT_NE(copy_errors().find("ValueError: M\n"), std::string::npos);
  EXPECT_FALSE(copy_lock_taken());
}

TEST_F(Copying, AMandatoryUpdateStopsStartAndManualPassButNotCopyingUnderWay) {
  serve_manifest();
  mesa_and_ana();
  web().toggle_copy();
  manifest = Value{{"latest_version", "1.2.0"}, {"has_update", true}, {"mandatory", true}};
  web().update_manager->check_now();
  const std::string refusal =
      "RuntimeError: Atualização obrigatória v1.2.0 disponível. Instale a atualização para continuar operando.";
  place("9001");
  sim.desktop.advance(2s);
  EXPECT_EQ(ana_open_orders(), 1u) << "the polling thread goes on";
  EXPECT_EQ(error([&] { web().sync_now(); }), refusal);
  EXPECT_FALSE(web().toggle_copy()["copy_active"]) << "the pause still works";
  EXPECT_EQ(error([&] { web().toggle_copy(); }), refusal);
  manifest = Value{{"latest_version", "1.2.0"}, {"has_update", true}, {"mandatory", false}};
  web().update_manager->check_now();
  EXPECT_TRUE(web().toggle_copy()["copy_active"]);
}

TEST_F(Copying, OneProgramCopiesAtATime) {
  mesa_and_ana();
  WebCopyController second(options());
  second.refresh();
  second.update_card(5100, Value{{"alias", "Mesa"}, {"roles", {{"WIN", "MASTER"}}}});
  second.update_card(5200, Value{{"alias", "Ana"}, {"roles", {{"WIN", "SLAVE"}}}});
  web().toggle_copy();
  EXPECT_EQ(error([&] { second.toggle_copy(); }), OTHER_PROGRAM);
  EXPECT_FALSE(second.copy_active);
  web().toggle_copy();
  EXPECT_TRUE(second.toggle_copy()["copy_active"]);
  EXPECT_EQ(error([&] { web().toggle_copy(); }), OTHER_PROGRAM);
  second.shutdown();
}

}  // namespace
}  // namespace ui_web::testing
