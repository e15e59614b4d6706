#pragma once
// A simulated desktop with terminals (each started from its own folder, so
// a saved profile fits exactly one of them), a web controller whose files
// lie in a scratch folder, and helpers to edit cards and read the state
// document.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/engine_fixture.hpp"
#include "test_support/files.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/support/json_text.hpp"

namespace ui_web::testing {

using app::engine::testing::error_of;
using app::engine::testing::master_order;
using app::engine::testing::ScenarioDesktop;
using app::engine::testing::TerminalStart;
using json::Value;
using platform::sim::OrderDef;
using platform::sim::Side;

// The image path of a terminal started from its own folder.
inline std::string executable_of(const std::string& name) { return "C:\\Profit\\" + name + "\\profitpro.exe"; }

class WebTest : public ::testing::Test {
 protected:
  WebTest() = default;
  ~WebTest() override { controller.reset(); }

  // A terminal named `name` (its window title "ProfitPro - name", its
  // account "A" + name on the simulator broker); the scenario is built when
  // the controller is made.
  platform::sim::TerminalBuilder add(const std::string& name, platform::Pid pid, TerminalStart setup = {}) {
    const std::string exe = executable_of(name);
    return sim.add_terminal(name, pid, std::move(setup)).image_path(std::u16string(exe.begin(), exe.end()));
  }

  // Saves config.json with these bindings before the controller is made.
  void save_bindings(const Value& bindings) {
    test_support::write_bytes(scratch / "config.json",
                              Value{{"schema_version", 1}, {"bindings", bindings}}.dump(2));
  }

  // The controller's options, its files in the scratch folder and its
  // update manager talking to `http_get` and `http_download` (no network
  // when they are empty), starting installers through `launcher`.
  ControllerOptions options(bool auto_refresh = false) {
    ControllerOptions options;
    options.auto_refresh = auto_refresh;
    zorvane::UpdateManager::Options update_options;
    update_options.server_url = update_server_url;
    update_options.storage_path = scratch / "updater.json";
    update_options.download_dir = scratch / "updates";
    update_options.http_get = http_get ? http_get : [](const std::string&) -> Value {
      throw zorvane::OsError("sem rede nos testes");
    };
    update_options.http_download = http_download ? http_download : [](const std::string&, const std::filesystem::path&) {
      throw zorvane::OsError("sem rede nos testes");
    };
    update_options.launcher = launcher;
    update_options.frozen = false;
    options.update_manager = std::make_shared<zorvane::UpdateManager>(update_options);
    options.link_path = scratch / "order_links.json";
    options.config_path = scratch / "config.json";
    options.logo_path = scratch / "Veltrano.png";
    return options;
  }
  WebCopyController& make(bool auto_refresh = false) {
    sim.built();
    controller.reset();
    controller = std::make_unique<WebCopyController>(options(auto_refresh));
    return *controller;
  }

  WebCopyController& web() { return *controller; }

  // A card put straight into the controller (no terminal behind it), with
  // roles and sources per family ("WIN", "WDO").
  WebCard& inject(platform::Pid pid, const std::string& alias, PerFamily<std::string> roles = {"DESATIVADO", "DESATIVADO"},
                  PerFamily<std::string> sources = {}) {
    WebCard card;
    card.pid = pid;
    card.number = static_cast<std::int64_t>(web()._card_order.size()) + 1;
    card.instance = zorvane::Instance{pid, 1, "C:\\Profit\\" + std::to_string(pid) + "\\profitpro.exe", "", pid * 16};
    card.executable = card.instance.executable;
    card.alias = alias;
    card.roles = std::move(roles);
    card.sources = std::move(sources);
    web()._card_order.push_back(pid);
    return web().cards_state[pid] = std::move(card);
  }
  WebCard& card(platform::Pid pid) { return web().cards_state.at(pid); }

  // The card of a terminal in the state document, whatever its section.
  static Value card_in(const Value& state, platform::Pid pid) {
    for (const char* section : {"masters", "slaves", "others"}) {
      for (const Value& card : state.at(section)) {
        if (card.at("pid") == pid) return card;
      }
    }
    ADD_FAILURE() << "no card for pid " << pid;
    return Value();
  }

  // Sets one family's role (and source) of a card through the page's edit.
  Value set_role(platform::Pid pid, const std::string& family, const std::string& role,
                 const std::string& source = "") {
    Value patch{{"roles", {{family, role}}}};
    if (!source.empty()) patch["sources"] = {{family, source}};
    return web().update_card(pid, patch);
  }

  // "Kind: message" of what the call raises, or "(no error)".
  std::string error(const std::function<void()>& call) { return error_of(call); }

  std::string log_text() { return test_support::read_bytes(scratch / "diagnostics" / "app_events.log"); }

  test_support::ScratchFolder scratch;
  ScenarioDesktop sim;
  std::string update_server_url = "https://atualizacoes.invalid";
  zorvane::HttpGet http_get;
  zorvane::HttpDownload http_download;
  std::shared_ptr<platform::RecordingLauncher> launcher = std::make_shared<platform::RecordingLauncher>();
  std::unique_ptr<WebCopyController> controller;
};

}  // namespace ui_web::testing
