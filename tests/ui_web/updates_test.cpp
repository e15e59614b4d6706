// The page's update commands against the loopback HTTPS server: checking,
// the check interval, and the install, which never starts an installer
// while copying is active, also when copying started during the download.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui_web/web_api.hpp"
#include "web_fixture.hpp"
#include "zorvane/updater/https_client.hpp"
#include "zorvane/updater/sha256.hpp"
#include "zorvane/updater/test_https_server.hpp"

namespace ui_web::testing {
namespace {

namespace fs = std::filesystem;

class Updates : public WebTest {
 protected:
  void SetUp() override {
    auto& shared = testing_https::SharedServer::get();
    server_dir = shared.dir();
    server = &shared.server();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix = std::string("/") + info->name();
    update_server_url = server->base_url() + prefix;
    zorvane::https::Options client;
    client.ca_file = testing_https::TestPki{}.ca;
    client.timeout = std::chrono::seconds(10);
    http_get = [client](const std::string& url) { return zorvane::https::get_json(url, client); };
    http_download = [this, client](const std::string& url, const fs::path& dest) {
      zorvane::https::download(url, dest, client);
      if (after_download) after_download();
    };
  }

  void serve_manifest(const Value& body, int status = 200) {
    testing_https::Route r;
    r.status = status;
    r.body = body.dump();
    server->route(prefix + "/api/v1/updates/latest", r);
  }
  // The package's bytes at `path` (under the prefix); their SHA-256.
  std::string serve_package(const std::string& path, const std::string& bytes) {
    const fs::path file = server_dir / "files" / (prefix.substr(1) + std::to_string(std::hash<std::string>{}(path)));
    fs::create_directories(file.parent_path());
    testing_https::write_text(file, bytes);
    testing_https::Route r;
    r.body_file = file;
    server->route(prefix + path, r);
    return zorvane::sha256_file_hex(file);
  }
  // Mesa and Ana, before the controller is made.
  void terminals() {
    add("Mesa", 5100, {{"WINZ25"}, {{"WINZ25", 0}}});
    add("Ana", 5200);
  }
  // Mesa MASTER of Ana in WIN, ready to copy.
  void routes() {
    web().refresh();
    web().update_card(5100, Value{{"alias", "Mesa"}, {"roles", {{"WIN", "MASTER"}}}});
    web().update_card(5200, Value{{"alias", "Ana"}, {"roles", {{"WIN", "SLAVE"}}}});
  }

  fs::path server_dir;
  testing_https::HttpsTestServer* server = nullptr;
  std::string prefix;
  std::function<void()> after_download;
};

TEST_F(Updates, ACheckTellsTheNewsOrTheFailureAndTheDocumentShowsIt) {
  make();
  WebApi api(web());
  serve_manifest(Value{{"latest_version", "1.0.0"}});
  EXPECT_EQ(api.check_updates()["toast"], "Você já está na versão mais recente (v1.0.0).");

  serve_manifest(Value{{"latest_version", "1.1.0"}, {"notes", "Correções"}});
  const Value news = api.check_updates();
  EXPECT_EQ(news["toast"], "Nova versão v1.1.0 disponível!");
  EXPECT_TRUE(news["state"]["updater"]["has_update"]);

  serve_manifest(Value{{"erro", true}}, 503);
  const Value failed = api.check_updates();
  EXPECT_FALSE(failed["ok"]);
  EXPECT_EQ(failed["error"].get<std::string>().rfind("Falha ao verificar atualizações: ", 0), 0u) << failed["error"];
  EXPECT_EQ(failed["error"], failed["state"]["updater"]["error"]);
}

TEST_F(Updates, TheIntervalIsStoredWithItsLabelOrRefusedUnchanged) {
  make();
  const struct {
    Value hours;
    std::string answer;  // the toast, or the error
    int stored;
  } cases[] = {
      {0, "Busca automática de atualizações definida para: Manual.", 0},
      {"2", "Busca automática de atualizações definida para: a cada 2h.", 2},
      {3, "ValueError: Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0).", 2},
      {"duas", "ValueError: Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0).", 2},
      {4, "Busca automática de atualizações definida para: a cada 4h.", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours.dump());
    std::string answer;
    const std::string refused = error([&] { answer = web().set_update_interval(c.hours).message; });
    EXPECT_EQ(refused == "(no error)" ? answer : refused, c.answer);
    EXPECT_EQ(web().get_state()["updater"]["interval_hours"], c.stored);
  }
}

TEST_F(Updates, InstallNeedsAnOfferAndCopyingOffUntilTheInstallerStarts) {
  terminals();
  make();
  EXPECT_EQ(error([&] { web().install_update(); }), "ValueError: Nenhuma atualização disponível para baixar.");

  const std::string sha = serve_package("/files/Setup-1.1.exe", "instalador");
  serve_manifest(Value{{"latest_version", "1.1.0"}, {"download_url", "/files/Setup-1.1.exe"}, {"sha256", sha}});
  web().check_updates();
  routes();
  web().toggle_copy();
  const std::string copy_active = "RuntimeError: Pause a cópia antes de baixar ou instalar uma atualização.";
  EXPECT_EQ(error([&] { web().install_update(); }), copy_active);
  EXPECT_FALSE(fs::exists(scratch / "updates")) << "refused before anything is downloaded";

  // Copying starts while the package downloads: the installer must not start.
  web().toggle_copy();
  after_download = [this] { web().toggle_copy(); };
  EXPECT_EQ(error([&] { web().install_update(); }), copy_active);
  EXPECT_TRUE(launcher->requests().empty());
  EXPECT_TRUE(web().copy_active);
  const Value updater = web().get_state()["updater"];
  EXPECT_EQ("RuntimeError: " + updater["error"].get<std::string>(), copy_active);
  EXPECT_FALSE(updater["downloading"]);

  web().toggle_copy();
  after_download = nullptr;
  const auto [state, message] = web().install_update();
  const fs::path package = scratch / "updates" / "Setup-1.1.exe";
  EXPECT_EQ(message, "Atualização v1.1.0 pronta em: " + package.string());
  ASSERT_EQ(launcher->requests().size(), 1u);
  EXPECT_EQ(launcher->requests()[0].target, package);
  EXPECT_EQ(state["updater"]["downloaded_path"], package.string());
}

}  // namespace
}  // namespace ui_web::testing

#endif
