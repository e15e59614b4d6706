// What the two interfaces share of the copy session, driven through each
// as its user drives it: the activation refusals, the manual pass under the
// copy lock, and the plan saved and loaded back, also from a plan file of
// another place. Each table runs on the web controller and on the desktop
// host; where the two word a refusal differently, a row holds both texts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/desktop/fake_window.hpp"
#include "app/desktop/host.hpp"
#include "app/engine/engine_fixture.hpp"
#include "app/paths.hpp"
#include "app/session/texts.hpp"
#include "platform/win_constants.hpp"
#include "test_support/files.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/config.hpp"
#include "zorvane/order_links.hpp"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using engine::testing::error_of;
using engine::testing::ScenarioDesktop;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderDef;
using platform::sim::OrderState;
using platform::sim::Side;
using platform::sim::Target;
using session::CopySession;

constexpr platform::Pid A = 4100;
constexpr platform::Pid B = 4200;
constexpr platform::Pid C = 4300;
constexpr std::size_t WIN = 0;
constexpr std::size_t WDO = 1;

enum class Interface { web, desktop };

void PrintTo(Interface interface, std::ostream* os) { *os << (interface == Interface::web ? "web" : "desktop"); }

// One interface as its user drives it; the texts are what the user reads.
class Front {
 public:
  virtual ~Front() = default;
  virtual CopySession& session() = 0;
  // The interface's detection.
  virtual void detect() = 0;
  // The card's alias and person, confirmed, and one family's role,
  // multiplier and master source, as the user sets them.
  virtual void fill(platform::Pid pid, const std::string& alias, std::size_t family, const std::string& role,
                    const std::string& multiplier = "1", const std::string& source = "") = 0;
  // The copy switch: "" when copying started, else the refusal as shown.
  virtual std::string toggle() = 0;
  // What the user reads after the manual pass.
  virtual std::string sync() = 0;
  // "" when the plan was saved, else the refusal as shown.
  virtual std::string save() = 0;
};

class WebFront : public Front {
 public:
  WebFront(const fs::path& folder, const fs::path& link_path, std::optional<fs::path> config_path) {
    ui_web::ControllerOptions options;
    options.auto_refresh = false;
    zorvane::UpdateManager::Options updates;
    updates.storage_path = folder / "updater.json";
    options.update_manager = std::make_shared<zorvane::UpdateManager>(updates);
    options.link_path = link_path;
    options.config_path = std::move(config_path);
    options.logo_path = folder / "no-logo.png";
    controller_ = std::make_unique<ui_web::WebCopyController>(options);
  }
  CopySession& session() override { return *controller_; }
  void detect() override { controller_->refresh(); }
  void fill(platform::Pid pid, const std::string& alias, std::size_t family, const std::string& role,
            const std::string& multiplier, const std::string& source) override {
    const std::string f(session::FAMILIES[family]);
    zorvane::json::Value patch{{"alias", alias},
                               {"person", "P " + alias},
                               {"confirmed", true},
                               {"roles", {{f, role}}},
                               {"multipliers", {{f, multiplier}}}};
    if (!source.empty()) patch["sources"] = {{f, source}};
    controller_->update_card(pid, patch);
  }
  std::string toggle() override {
    const std::string error = error_of([this] { controller_->toggle_copy(); });
    return controller_->copy_active ? "" : error;
  }
  std::string sync() override {
    std::string message;
    const std::string error = error_of([&] { message = controller_->sync_now().message; });
    return message.empty() ? error : message;
  }
  std::string save() override {
    const std::string error = error_of([this] { controller_->save_plan(); });
    return error == "(no error)" ? "" : error;
  }

 private:
  std::unique_ptr<ui_web::WebCopyController> controller_;
};

class DesktopFront : public Front {
 public:
  DesktopFront(platform::sim::Desktop& desktop, const fs::path& link_path, std::optional<fs::path> config_path)
      : timers_(desktop), window_(timers_), host_(window_, link_path, std::move(config_path)) {}
  CopySession& session() override { return host_; }
  void detect() override { host_.detect(); }
  void fill(platform::Pid pid, const std::string& alias, std::size_t family, const std::string& role,
            const std::string& multiplier, const std::string& source) override {
    // What the window's card does with the user's edits.
    session::TerminalCard& card = host_.cards_state.at(pid);
    card.alias = alias;
    card.person = "P " + alias;
    card.confirmed = true;
    host_.set_role(card, family, role);
    host_.set_multiplier(card, family, multiplier);
    if (!source.empty()) host_.set_source(card, family, source);
  }
  std::string toggle() override {
    window_.reset();
    host_.toggle_copy(host_.copy_active);
    settle();
    if (host_.copy_active) return "";
    if (!window_.boxes.empty()) return "[" + window_.boxes.back().title + "] " + window_.boxes.back().text;
    return "status: " + window_.status;
  }
  std::string sync() override {
    host_.sync_now();
    settle();
    return window_.status;
  }
  std::string save() override {
    window_.reset();
    host_.save_plan();
    settle();
    const ShownBox& box = window_.boxes.at(0);
    return box.kind == "info" ? "" : "[" + box.title + "] " + box.text;
  }

 private:
  // The host's job run to its end.
  void settle() {
    for (int i = 0; i < 100000 && host_.busy(); ++i) timers_.run_for(desktop::PICK_UP_DELAY);
  }

  VirtualTimers timers_;
  FakeWindow window_;
  desktop::DesktopHost host_;
};

// Replaces "{A}", "{B}" and "{read}" in an expected text.
std::string with(std::string text, const std::string& read_error = "") {
  const std::pair<std::string, std::string> names[] = {
      {"{A}", std::to_string(A)}, {"{B}", std::to_string(B)}, {"{read}", read_error}};
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
  }
  return text;
}

class BothInterfaces : public ::testing::TestWithParam<Interface> {
 protected:
  BothInterfaces() : data_folder_env_("LOCALAPPDATA", scratch.path().string()) {}
  ~BothInterfaces() override { front.reset(); }

  // Terminals A, B and C, each started from a folder of its own and able
  // to copy; `more` adds to A and B before the scenario is built.
  void terminals(const std::function<void(platform::sim::TerminalBuilder&, platform::sim::TerminalBuilder&)>& more = {}) {
    front.reset();
    sim.start_over();
    auto a = add("A", A);
    auto b = add("B", B);
    add("C", C);
    if (more) more(a, b);
    sim.built();
  }
  platform::sim::TerminalBuilder add(const std::string& name, platform::Pid pid) {
    const std::string exe = "C:\\Profit\\" + name + "\\profitpro.exe";
    return sim.builder.terminal(name).pid(pid).account("main", "A" + name).chart("WINZ25").image_path(
        std::u16string(exe.begin(), exe.end()));
  }
  // The interface under test, new, with its files as they are; then its
  // detection.
  Front& open(std::optional<fs::path> config_path = std::nullopt) {
    front.reset();
    if (GetParam() == Interface::web) {
      front = std::make_unique<WebFront>(scratch.path(), link_path(), std::move(config_path));
    } else {
      front = std::make_unique<DesktopFront>(sim.desktop, link_path(), std::move(config_path));
    }
    front->detect();
    return *front;
  }
  // A the WIN master ("Mesa A") of B ("Mesa B"); C named, copying nothing.
  void route() {
    front->fill(A, "Mesa A", WIN, "MASTER");
    front->fill(B, "Mesa B", WIN, "SLAVE", "1", "Mesa A");
    front->fill(C, "Mesa C", WIN, "DESATIVADO");
  }
  const char* expected(const char* web, const char* desktop) const {
    return GetParam() == Interface::web ? web : desktop;
  }

  fs::path link_path() const { return scratch / "links" / "order_links.json"; }
  fs::path default_config() const { return scratch / "ZorvanePrototype" / "config.json"; }
  std::string events() {
    const fs::path log = diagnostics_folder(link_path()) / "app_events.log";
    return fs::exists(log) ? test_support::read_bytes(log) : "";
  }
  // Whether some program holds the copy lock: a second one would find it.
  bool copy_lock_taken() {
    const platform::Handle probe = sim.desktop.create_mutex_w(engine::CopyInstanceLock::DEFAULT_NAME, 0);
    const bool held = sim.desktop.get_last_error() == platform::win::ERROR_ALREADY_EXISTS;
    sim.desktop.close_handle(probe);
    return held;
  }
  std::size_t clicks(const std::string& name) { return sim[name].clicks().size(); }

  test_support::ScratchFolder scratch;
  test_support::ScopedEnv data_folder_env_;
  ScenarioDesktop sim;
  std::unique_ptr<Front> front;
};

OrderDef standing(std::int64_t profit_id, std::string order_id, OrderState state) {
  OrderDef def = OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0);
  def.profit_id = profit_id;
  def.order_id = std::move(order_id);
  def.state = state;
  return def;
}

TEST_P(BothInterfaces, ActivationRefusalsLeaveCopyingOffAndSendNothing) {
  engine::CopyInstanceLock other_program;
  std::optional<std::size_t> unreadable;
  const struct {
    const char* name;
    std::function<void(platform::sim::TerminalBuilder&, platform::sim::TerminalBuilder&)> terminals;
    std::function<void()> arrange;
    const char* web;
    const char* desktop;
  } cases[] = {
      {"no terminal detected", {},
       [&] {
         front->session().cards_state.clear();
         front->session()._card_order.clear();
       },
       "ValueError: Nenhum Profit detectado.", "[Sem instâncias] Nenhum Profit detectado."},
      {"a multiplier that does not parse, in a family off", {}, [&] { front->fill(C, "Mesa C", WDO, "DESATIVADO", "dois"); },
       "ValueError: Mesa C (PID 4300), WDO: Multiplicador inválido; use, por exemplo, 0,5 ou 1",
       "[Multiplicador inválido] Multiplicador inválido; use, por exemplo, 0,5 ou 1"},
      {"slaves that no master takes", {},
       [&] {
         front->fill(B, "Mesa B", WIN, "SLAVE", "1", "Mesa Z");
         front->fill(A, "Mesa A", WDO, "MASTER");
         front->fill(B, "Mesa B", WDO, "MASTER");
         front->fill(C, "Mesa C", WDO, "SLAVE");
       },
       "ValueError: WIN: conta Mesa B aponta para 'Mesa Z' (não é MASTER) · WDO: conta Mesa C sem Master selecionada",
       "[Master não selecionada] WIN: conta Mesa B aponta para 'Mesa Z' (não é MASTER)\n"
       "WDO: conta Mesa C sem Master selecionada"},
      {"masters only", {}, [&] { front->fill(B, "Mesa B", WIN, "DESATIVADO"); },
       "ValueError: Defina pelo menos 1 MASTER e 1 SLAVE vinculada para WIN ou WDO antes de ativar.",
       "[Rotas incompletas] Defina pelo menos 1 MASTER e 1 SLAVE vinculada para WIN ou WDO antes de ativar."},
      {"two masters behind one label", {}, [&] { front->fill(C, " mesa a ", WIN, "MASTER"); },
       "RuntimeError: Masters com o mesmo nome em WIN: mesa a",
       "[Masters com o mesmo nome] Masters com o mesmo nome em WIN: mesa a"},
      {"a slave that may not execute", {},
       [&] {
         front->session().capabilities.at(B).can_execute = false;
         front->session().capabilities.at(B).reason = "Boleta fechada";
       },
       "RuntimeError: Profit PID {B} (WIN) não está liberado para envio: Boleta fechada",
       "[Instância não liberada] Mesa B (PID {B}) (WIN) não está liberado no Simulador:\nBoleta fechada"},
      {"another program copying", {}, [&] { ASSERT_TRUE(other_program.try_acquire()); },
       "RuntimeError: Outra instância do Veltrano está copiando; cópia não ativada",
       "[Outra instância do Veltrano] Outra instância do Veltrano está copiando; cópia não ativada"},
      {"a links file that is no list", {},
       [&] {
         fs::create_directories(link_path().parent_path());
         test_support::write_bytes(link_path(), "{}");
       },
       "ValueError: Arquivo de vínculos de ordens inválido",
       "[Vínculos inválidos] Cópia bloqueada: Arquivo de vínculos de ordens inválido"},
      {"a stored link whose master order is over while its copy stands",
       [](platform::sim::TerminalBuilder& a, platform::sim::TerminalBuilder& b) {
         a.order("m", standing(11, "7011", OrderState::cancelled));
         b.order("s", standing(21, "8021", OrderState::open));
       },
       [&] { zorvane::save_order_links(link_path(), {{A, 11, B, 21, "7011", "8021", "WINZ25", 1, 1, 127500.0, 0.0, 1, 2}}); },
       "RuntimeError: Cópia não ativada: a ordem 7011 do master foi encerrada, mas a ordem vinculada no Profit PID {B} "
       "ainda está aberta. Cancele a ordem vinculada antes de continuar.",
       "status: Cópia não ativada: a ordem 7011 do master foi encerrada, mas a ordem vinculada no Mesa B (PID {B}) ainda "
       "está aberta. Cancele a ordem vinculada antes de continuar."},
      {"a master that cannot be read", {},
       [&] {
         unreadable = sim.desktop.faults().add(Call::read_memory, Target::process(A), Occurrence::always(),
                                               FaultAction::fail());
       },
       "{read}", "status: {read}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminals(c.terminals);
    fs::remove(link_path());
    open();
    route();
    c.arrange();
    std::string read_error;
    if (unreadable) {
      const std::string kind_and_message = error_of([] { zorvane::vcl::read_routing_snapshot(A); });
      // The desktop shows the message as the user reads it.
      read_error = GetParam() == Interface::web
                       ? kind_and_message
                       : front->session().user_message(kind_and_message.substr(kind_and_message.find(": ") + 2));
    }
    EXPECT_EQ(front->toggle(), with(expected(c.web, c.desktop), read_error));
    EXPECT_FALSE(front->session().copy_active);
    EXPECT_EQ(front->session()._stop_reason, "");
    EXPECT_EQ(copy_lock_taken(), other_program.held()) << "a refused activation lets the copy lock go";
    sim.desktop.advance(std::chrono::seconds(2));
    EXPECT_EQ(clicks("B"), 0u);
    EXPECT_EQ(events().find("CÓPIA ATIVADA"), std::string::npos);
    other_program.release();
    if (unreadable) sim.desktop.faults().remove(*unreadable);
    unreadable.reset();
  }
}

// A pass while copying is paused could copy beside another program that
// copies: it needs the copy lock, as it needs an activation since the last
// detection.
TEST_P(BothInterfaces, ManualPassRunsOnlyUnderTheCopyLockAfterAnActivation) {
  const std::string copied = "Sincronizado: Mesa B (WINZ25): BUY_LIMIT 1 @ 127900.0";
  const struct {
    const char* name;
    bool activated;  // then paused
    bool other_program_copying;
    std::string web;
    std::string desktop;
    std::size_t sent;
  } cases[] = {
      {"never activated", false, false, "RuntimeError: Ative a cópia ao menos uma vez antes de sincronizar.",
       "Ative a cópia ao menos uma vez antes de sincronizar.", 0},
      {"paused while another program copies", true, true,
       "RuntimeError: Outra instância do Veltrano está copiando; sincronização não executada.",
       "Outra instância do Veltrano está copiando; sincronização não executada.", 0},
      {"paused, no other program", true, false, copied, copied, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminals();
    fs::remove(link_path());
    open();
    route();
    if (c.activated) {
      ASSERT_EQ(front->toggle(), "");
      front->toggle();
      ASSERT_FALSE(front->session().copy_active);
    }
    engine::CopyInstanceLock other_program;
    if (c.other_program_copying) {
      ASSERT_TRUE(other_program.try_acquire());
    }
    sim["A"].place("m1", OrderDef::limit(Side::buy, "WINZ25", 1, 127900.0));
    sim.desktop.advance(std::chrono::milliseconds(50));  // the order and its id show
    EXPECT_EQ(front->sync(), GetParam() == Interface::web ? c.web : c.desktop);
    sim.desktop.advance(std::chrono::seconds(2));
    EXPECT_EQ(clicks("B"), c.sent);
    EXPECT_EQ(copy_lock_taken(), c.other_program_copying) << "the lock borrowed for the pass is let go";
    EXPECT_FALSE(front->session().copy_active) << "a manual pass leaves the copy state as it was";
  }
}

// The plan goes back to the file it came from, and the next start finds the
// cards in it.
TEST_P(BothInterfaces, SavedPlanComesBackFromTheFileItWasLoadedFrom) {
  const struct {
    const char* name;
    std::optional<fs::path> config_path;
  } cases[] = {
      {"the per-user plan", std::nullopt},
      {"a plan loaded from another place", scratch / "elsewhere" / "config.json"},
  };
  const zorvane::json::Value kept{{"alias", "Antigo"}, {"person_hint", "Ana"}, {"executable", "D:\\outro.exe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminals();
    fs::remove_all(scratch / "ZorvanePrototype");
    fs::remove_all(scratch / "elsewhere");
    const fs::path file = c.config_path.value_or(default_config());
    fs::create_directories(file.parent_path());
    test_support::write_bytes(file, zorvane::json::Value{{"schema_version", 1}, {"bindings", {kept}}}.dump());

    open(c.config_path);
    ASSERT_EQ(front->session().bindings, zorvane::json::Value::array({kept})) << "loaded from its file";
    route();
    front->fill(B, "Mesa B", WIN, "SLAVE", "0,5", " mesa a ");
    EXPECT_EQ(front->save(), "");
    EXPECT_EQ(test_support::read_bytes(file).find("\"Antigo\"") != std::string::npos, true);
    EXPECT_EQ(fs::exists(default_config()), !c.config_path) << "nothing written to the other place";
    const zorvane::json::Value saved = zorvane::config::load(file);
    ASSERT_EQ(saved["bindings"].size(), 4u);
    EXPECT_EQ(saved["bindings"][0], kept) << "a saved profile no card claims stays ahead";

    // The next start: each terminal gets its profile back, confirmed.
    open(c.config_path);
    const session::TerminalCard& b = front->session().cards_state.at(B);
    EXPECT_EQ(b.profile, "Mesa B");
    EXPECT_EQ(b.person, "P Mesa B");
    EXPECT_TRUE(b.confirmed);
    EXPECT_EQ(b.roles, (session::PerFamily<std::string>{"SLAVE", "DESATIVADO"}));
    EXPECT_EQ(b.multipliers[WIN], "0.5");
    EXPECT_EQ(b.sources[WIN], "Mesa A");
    EXPECT_EQ(front->session().cards_state.at(A).roles[WIN], "MASTER");
    EXPECT_EQ(front->toggle(), "") << "the plan as saved copies";
  }
}

INSTANTIATE_TEST_SUITE_P(WebAndDesktop, BothInterfaces, ::testing::Values(Interface::web, Interface::desktop),
                         [](const ::testing::TestParamInfo<Interface>& info) {
                           return info.param == Interface::web ? "Web" : "Desktop";
                         });

}  // namespace
}  // namespace app::testing
