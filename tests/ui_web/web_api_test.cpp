// The page's API object: the call envelope's three shapes, bringing a
// terminal forward, the title bar, calls with missing, extra or wrongly
// typed arguments (an error envelope, nothing changed) and the script that
// gives the page window.veltrano.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ui_web/web_api.hpp"
#include "web_fixture.hpp"

namespace ui_web::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

const std::vector<std::string> SUCCESS{"ok", "state"};
const std::vector<std::string> WITH_TOAST{"ok", "state", "toast"};
const std::vector<std::string> FAILURE{"ok", "error", "state"};
const std::string SEEN_STATE_REFUSED = "Estado da cópia visto pela página inválido: esperava verdadeiro ou falso.";

class Api : public WebTest {
 protected:
  // Mesa (5100) MASTER in WIN of Ana (5200), detected through the API.
  WebApi& mesa_and_ana() {
    add_mesa_and_ana();
    make();
    return detect_mesa_and_ana();
  }
  // The two terminals, before the controller is made.
  void add_mesa_and_ana() {
    add("Mesa", 5100, {{"WINZ25"}, {{"WINZ25", 0}}});
    add("Ana", 5200);
  }
  WebApi& detect_mesa_and_ana() {
    api = std::make_unique<WebApi>(web(), "Veltrano", [this](const std::string& title, bool dark, bool maximize) {
      chrome_calls.emplace_back(title, dark, maximize);
    });
    EXPECT_EQ(keys(api->refresh()), SUCCESS);
    api->update_card(5100, Value{{"alias", "Mesa"}, {"roles", {{"WIN", "MASTER"}}}});
    api->update_card(5200, Value{{"alias", "Ana"}, {"roles", {{"WIN", "SLAVE"}}}});
    return *api;
  }
  ~Api() override { api.reset(); }

  std::unique_ptr<WebApi> api;
  std::vector<std::tuple<std::string, bool, bool>> chrome_calls;
};

TEST_F(Api, EnvelopeShapesFollowTheResultKind) {
  add_mesa_and_ana();
  make();
  WebApi first(web());
  const Value before_refresh = first.get_state();
  EXPECT_EQ(keys(before_refresh), SUCCESS);
  EXPECT_TRUE(before_refresh["ok"]);
  EXPECT_TRUE(before_refresh["state"]["initializing"]);
  EXPECT_EQ(before_refresh["state"]["total_count"], 0);

  WebApi& api = detect_mesa_and_ana();
  EXPECT_EQ(keys(api.refresh_telemetry()), SUCCESS);
  EXPECT_EQ(keys(api.update_card(5200, Value{{"person", "Ana"}})), SUCCESS);
  const Value active = api.toggle_copy(false);
  EXPECT_EQ(keys(active), SUCCESS) << active.value("error", "");
  EXPECT_TRUE(active["state"]["copy_active"]);
  const Value nothing_new = api.sync_now();
  EXPECT_EQ(keys(nothing_new), WITH_TOAST);
  EXPECT_EQ(nothing_new["toast"], "Posições e ordens já estão sincronizadas.");

  // A failing manual pass while copying: the answer's state already shows
  // the pause it caused.
  const std::size_t rule =
      sim.desktop.faults().add(Call::read_memory, Target::process(5100), Occurrence::always(), FaultAction::fail());
  const Value failed = api.sync_now();
  sim.desktop.faults().remove(rule);
  EXPECT_EQ(keys(failed), FAILURE);
  EXPECT_FALSE(failed["ok"]);
  const std::string message = failed["error"];
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(failed["state"]["copy_active"]);
  EXPECT_EQ(failed["state"]["stop_reason"], SAFETY_PAUSE + message);
}

TEST_F(Api, APressOnAStateThatIsGoneChangesNothing) {
  WebApi& api = mesa_and_ana();
  ASSERT_TRUE(api.toggle_copy(false)["state"]["copy_active"]);

  // A safety pause between two polls; the user then presses the
  // "PAUSAR CÓPIA" still on the screen.
  const std::size_t rule =
      sim.desktop.faults().add(Call::read_memory, Target::process(5100), Occurrence::always(), FaultAction::fail());
  sim.desktop.advance(std::chrono::seconds(1));
  sim.desktop.faults().remove(rule);
  const std::string reason = api.get_state()["state"]["stop_reason"];
  ASSERT_EQ(reason.rfind(SAFETY_PAUSE, 0), 0u) << reason;
  const Value stale_pause = api.toggle_copy(true);
  EXPECT_EQ(keys(stale_pause), WITH_TOAST);
  EXPECT_EQ(stale_pause["toast"], app::session::STALE_TOGGLE_PAUSED);
  EXPECT_FALSE(stale_pause["state"]["copy_active"]) << "the press must not start copying";
  EXPECT_EQ(stale_pause["state"]["stop_reason"], reason) << "the reason stays shown";
  EXPECT_EQ(stale_pause["state"]["banner_state"], "paused");

  // A double press on "ATIVAR CÓPIA": the second one finds copying on and
  // leaves it on.
  EXPECT_TRUE(api.toggle_copy(false)["state"]["copy_active"]);
  const Value second = api.toggle_copy(false);
  EXPECT_EQ(second["toast"], app::session::STALE_TOGGLE_ACTIVE);
  EXPECT_TRUE(second["state"]["copy_active"]);
  EXPECT_EQ(second["state"]["stop_reason"], "");
  // The press on what is shown still pauses.
  const Value paused = api.toggle_copy(true);
  EXPECT_EQ(keys(paused), SUCCESS);
  EXPECT_EQ(paused["state"]["stop_reason"], USER_PAUSE);
}

TEST_F(Api, ShowProfitNamesThePidAsSent) {
  WebApi& api = mesa_and_ana();
  // The page reads the terminal as its card names it.
  const std::string shown = "mostrado. Confira os dados e volte a esta janela.";
  EXPECT_EQ(api.show_profit(5100)["toast"], "Mesa (PID 5100) " + shown);
  const Value as_text = api.show_profit("5200");
  EXPECT_EQ(as_text["toast"], "Ana (PID 5200) " + shown);
  EXPECT_EQ(as_text["state"]["status"], "Ana (PID 5200) " + shown);
  EXPECT_EQ(sim.desktop.foreground(), sim["Ana"].main_window());
  const Value missing = api.show_profit(999);
  EXPECT_EQ(missing["error"], "Profit PID 999 não localizado.");
  EXPECT_EQ(missing["state"]["status"], "Ana (PID 5200) " + shown) << "a failure leaves the status";
}

TEST_F(Api, ThemeChromeIsDarkUnlessExactlyLightAndAlwaysAnswersOk) {
  WebApi& api = mesa_and_ana();
  for (const Value& theme : {Value("light"), Value("dark"), Value("Light"), Value(""), Value(5)}) {
    EXPECT_EQ(api.set_theme_chrome(theme), (Value{{"ok", true}}));
  }
  EXPECT_EQ(chrome_calls, (std::vector<std::tuple<std::string, bool, bool>>{{"Veltrano", false, false},
                                                                            {"Veltrano", true, false},
                                                                            {"Veltrano", true, false},
                                                                            {"Veltrano", true, false},
                                                                            {"Veltrano", true, false}}));
  WebApi failing(web(), "Veltrano", [](const std::string&, bool, bool) { throw std::runtime_error("sem janela"); });
  EXPECT_EQ(failing.set_theme_chrome("light"), (Value{{"ok", true}}));
}

TEST_F(Api, BadCallsAnswerAnErrorAndChangeNothing) {
  WebApi& api = mesa_and_ana();
  const struct {
    const char* method;
    Value arguments;
    std::string error;
  } cases[] = {
      {"get_state", Value::array({1}), "Chamada inválida de get_state: esperava 0 argumento(s), recebeu 1."},
      {"refresh", Value::array({nullptr}), "Chamada inválida de refresh: esperava 0 argumento(s), recebeu 1."},
      {"refresh_telemetry", Value::array({1, 2}),
       "Chamada inválida de refresh_telemetry: esperava 0 argumento(s), recebeu 2."},
      {"update_card", Value::array({5100}), "Chamada inválida de update_card: esperava 2 argumento(s), recebeu 1."},
      {"update_card", Value::array({5100, Value::object(), 1}),
       "Chamada inválida de update_card: esperava 2 argumento(s), recebeu 3."},
      {"update_card", Value::array({Value{{"x", 1}}, Value{{"alias", "A"}}}),
       "Instância PID {\"x\":1} não encontrada."},
      {"update_card", Value::array({5100, "alias"}), "Alteração inválida para o Mesa (PID 5100)."},
      {"update_card", Value::array({5100, Value{{"alias", "B"}, {"roles", {{"WIN", "master"}}}}}),
       "Papel inválido para WIN"},
      {"apply_profile", Value::array({5100}), "Chamada inválida de apply_profile: esperava 2 argumento(s), recebeu 1."},
      {"apply_profile", Value::array({5100, 7}), "Perfil '7' não encontrado."},
      {"apply_profile", Value::array({"abc", "Novo perfil"}), "Instância PID abc não encontrada."},
      {"toggle_copy", Value::array(), "Chamada inválida de toggle_copy: esperava 1 argumento(s), recebeu 0."},
      {"toggle_copy", Value::array({false, true}), "Chamada inválida de toggle_copy: esperava 1 argumento(s), recebeu 2."},
      {"toggle_copy", Value::object(), "Chamada inválida de toggle_copy: os argumentos devem vir em uma lista."},
      // The state the user saw is a boolean and nothing else: a text, a
      // number or null could be read either way.
      {"toggle_copy", Value::array({"false"}), SEEN_STATE_REFUSED},
      {"toggle_copy", Value::array({0}), SEEN_STATE_REFUSED},
      {"toggle_copy", Value::array({nullptr}), SEEN_STATE_REFUSED},
      {"toggle_copy", Value::array({Value::object()}), SEEN_STATE_REFUSED},
      {"sync_now", Value::array({1}), "Chamada inválida de sync_now: esperava 0 argumento(s), recebeu 1."},
      {"save_plan", "x", "Chamada inválida de save_plan: os argumentos devem vir em uma lista."},
      {"show_profit", Value::array(), "Chamada inválida de show_profit: esperava 1 argumento(s), recebeu 0."},
      {"show_profit", Value::array({Value::array({5100})}), "Profit PID [5100] não localizado."},
      {"check_updates", Value::array({0}), "Chamada inválida de check_updates: esperava 0 argumento(s), recebeu 1."},
      {"set_update_interval", Value::array(),
       "Chamada inválida de set_update_interval: esperava 1 argumento(s), recebeu 0."},
      {"set_update_interval", Value::array({Value{{"h", 1}}}), "Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0)."},
      {"install_update", Value::array({true}),
       "Chamada inválida de install_update: esperava 0 argumento(s), recebeu 1."},
      {"set_theme_chrome", Value::array(), "Chamada inválida de set_theme_chrome: esperava 1 argumento(s), recebeu 0."},
      {"_call", Value::array(), "Operação desconhecida: _call."},
      {"shutdown", Value::array(), "Operação desconhecida: shutdown."},
      // The name is quoted back as text the page can be sent.
      {"get_state\xFF", Value::array(), "Operação desconhecida: get_state\xEF\xBF\xBD."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.arguments.dump());
    const Value before = api.get_state()["state"];
    const Value answer = api.dispatch(c.method, c.arguments);
    EXPECT_EQ(keys(answer), FAILURE);
    EXPECT_EQ(answer["error"], c.error);
    EXPECT_NO_THROW(answer.dump());
    EXPECT_EQ(answer["state"], before);
  }
  EXPECT_TRUE(chrome_calls.empty());
  EXPECT_EQ(card(5100).alias, "Mesa");
}

TEST_F(Api, EveryOperationIsReachedByItsNameAndThePageScriptNamesThemAll) {
  WebApi& api = mesa_and_ana();
  EXPECT_EQ(WebApi::method_names(),
            (std::vector<std::string>{"get_state", "refresh", "refresh_telemetry", "update_card", "apply_profile",
                                      "toggle_copy", "sync_now", "save_plan", "show_profit", "check_updates",
                                      "set_update_interval", "install_update", "set_theme_chrome"}));
  EXPECT_EQ(api.dispatch("update_card", Value::array({"5200", Value{{"person", "Ana"}}}))["state"]["slaves"][0]["person"],
            "Ana");
  EXPECT_TRUE(api.dispatch("toggle_copy", Value::array({false}))["state"]["copy_active"]);
  EXPECT_EQ(api.dispatch("set_theme_chrome", Value::array({"light"})), (Value{{"ok", true}}));

  const std::string script = WebApi::page_script("__veltranoBridge");
  for (const std::string& name : WebApi::method_names()) EXPECT_NE(script.find('"' + name + '"'), std::string::npos);
  EXPECT_NE(script.find("window.veltrano = "), std::string::npos);
  EXPECT_NE(script.find("window.__veltranoBridge(name, JSON.stringify(args))"), std::string::npos);
  for (const char* bad : {"", "1bridge", "a-b", "x);alert(1);(", "ponte nova"}) {
    EXPECT_THROW(WebApi::page_script(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace ui_web::testing
