// veltrano_api_stdio driven as the browser tests drive it: every page
// operation answered, the special calls, and a session as the page would
// have it on a scenario (copy, pause by a fault, manual sync, plan saved and
// loaded by the next start, an update check against the loopback server).
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/build_paths.hpp"
#include "test_support/files.hpp"
#include "zorvane/support/json_text.hpp"
#include "zorvane/updater/test_https_server.hpp"

extern char** environ;

namespace ui_web::testing {
namespace {

using Value = zorvane::json::Value;

// The program as a child process, talked to line by line.
class StdioProgram {
 public:
  explicit StdioProgram(std::vector<std::string> args) {
    args.insert(args.begin(), test_support::build_paths::api_stdio);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (rc != 0) throw std::runtime_error("could not start veltrano_api_stdio");
  }
  ~StdioProgram() {
    if (in_ >= 0) finish();
    ::close(out_);
  }

  Value call(const Value& request) {
    const std::string line = request.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    return Value::parse(read_line());
  }
  Value method(const std::string& name, Value args = Value::array()) {
    return call(Value{{"method", name}, {"args", std::move(args)}});
  }
  Value sim(Value request) { return call(request); }

  // Closes the input; the exit status.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no answer");
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the program ended without answering");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Mesa (5100) and Ana (5200), each with a WINZ25 ticket.
const char* const SCENARIO = R"({
  "last_prices": {"WINZ25": 128000.0},
  "terminals": [
    {"name": "Mesa", "pid": 5100, "image_path": "C:\\Profit\\Mesa\\profitpro.exe",
     "accounts": [{"name": "main", "account_id": "1001", "positions": {"WINZ25": 0}}],
     "charts": [{"asset": "WINZ25"}]},
    {"name": "Ana", "pid": 5200, "image_path": "C:\\Profit\\Ana\\profitpro.exe",
     "accounts": [{"name": "main", "account_id": "2002"}],
     "charts": [{"asset": "WINZ25"}]}
  ]
})";

class ApiStdio : public ::testing::Test {
 protected:
  ApiStdio() { test_support::write_bytes(scratch / "scenario.json", SCENARIO); }
  std::vector<std::string> args() const {
    return {(scratch / "scenario.json").string(), "--data", (scratch / "data").string()};
  }
  static Value card(const Value& state, int pid) {
    for (const char* section : {"masters", "slaves", "others"}) {
      for (const Value& c : state.at(section)) {
        if (c.at("pid") == pid) return c;
      }
    }
    return Value();
  }
  static Value place(const std::string& order, std::int64_t quantity) {
    return Value{{"sim", "master"}, {"terminal", "Mesa"}, {"action", "place"}, {"order", order},
                 {"asset", "WINZ25"}, {"side", "buy"}, {"type", "limit"}, {"quantity", quantity},
                 {"price", 127500.0}};
  }
  test_support::ScratchFolder scratch;
};

TEST_F(ApiStdio, EveryOperationAndSpecialCallIsAnswered) {
  StdioProgram program(args());
  const struct {
    const char* method;
    Value args;
  } calls[] = {
      {"get_state", Value::array()},
      {"refresh", Value::array()},
      {"refresh_telemetry", Value::array()},
      {"update_card", Value::array({5100, Value{{"alias", "Mesa"}}})},
      {"apply_profile", Value::array({5100, "Novo perfil"})},
      {"toggle_copy", Value::array({false})},
      {"sync_now", Value::array()},
      {"save_plan", Value::array()},
      {"show_profit", Value::array({5200})},
      {"check_updates", Value::array()},
      {"set_update_interval", Value::array({2})},
      {"install_update", Value::array()},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method);
    const Value answer = program.method(c.method, c.args);
    EXPECT_TRUE(answer.contains("ok") && answer.contains("state")) << answer.dump().substr(0, 200);
  }
  EXPECT_EQ(program.method("set_theme_chrome", Value::array({"light"})), (Value{{"ok", true}}));
  EXPECT_EQ(program.method("show_profit", Value::array({5200}))["toast"],
            "Profit 1 (PID 5200) mostrado. Confira os dados e volte a esta janela.");
  EXPECT_EQ(program.call(Value{{"method", "get_state"}})["ok"], true) << "no args: none";

  EXPECT_EQ(program.sim(Value{{"sim", "advance"}, {"ms", 1500}}), (Value{{"ok", true}, {"now_ms", 1500}}));
  EXPECT_EQ(program.sim(Value{{"sim", "time"}}), (Value{{"ok", true}, {"now_ms", 1500}}));
  const Value rule = program.sim(Value{{"sim", "fault"}, {"call", "read_memory"}, {"terminal", "Ana"},
                                       {"action", "fail"}, {"times", 1}});
  EXPECT_TRUE(rule["ok"]);
  EXPECT_TRUE(program.sim(Value{{"sim", "remove_fault"}, {"rule", rule["rule"]}})["ok"]);
  EXPECT_TRUE(program.sim(Value{{"sim", "clear_faults"}})["ok"]);
  EXPECT_EQ(program.sim(Value{{"sim", "orders"}, {"terminal", "Ana"}}), (Value{{"ok", true}, {"orders", Value::array()}}));
  const struct {
    Value request;
    const char* error_start;
  } refused[] = {
      {Value{{"sim", "fault"}, {"call", "read_memory"}, {"action", "explode"}}, "unknown fault action"},
      {Value{{"sim", "fault"}, {"call", "ler"}, {"action", "fail"}}, "chamada desconhecida: ler"},
      {Value{{"sim", "orders"}, {"terminal", "Zeca"}}, ""},
      {Value{{"sim", "voar"}}, "comando de simulação desconhecido: voar"},
      {Value{{"sim", "advance"}, {"ms", -1}}, "\"ms\" não pode ser negativo"},
      {Value{{"nada", 1}}, "a linha não tem \"method\" nem \"sim\""},
      {Value::array({1}), "cada linha deve ser um objeto JSON"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.request.dump());
    const Value answer = program.call(r.request);
    EXPECT_FALSE(answer["ok"]);
    EXPECT_FALSE(answer.contains("state"));
    EXPECT_EQ(answer["error"].get<std::string>().rfind(r.error_start, 0), 0u) << answer["error"];
  }
  EXPECT_EQ(program.sim(Value{{"sim", "quit"}}), (Value{{"ok", true}}));
  EXPECT_EQ(program.finish(), 0);
}

TEST_F(ApiStdio, ASessionAsThePageHasIt) {
  auto& shared = testing_https::SharedServer::get();
  const std::string prefix = "/stdio-session";
  testing_https::Route manifest;
  manifest.body = R"({"latest_version": "1.1.0", "notes": "Correções"})";
  shared.server().route(prefix + "/api/v1/updates/latest", manifest);
  std::vector<std::string> with_updates = args();
  with_updates.insert(with_updates.end(), {"--update-url", shared.server().base_url() + prefix, "--ca-file",
                                           testing_https::TestPki{}.ca.string()});
  {
    StdioProgram page(with_updates);
    EXPECT_TRUE(page.method("get_state")["state"]["initializing"]);
    EXPECT_EQ(page.method("refresh")["state"]["total_count"], 2);
    page.method("update_card", Value::array({5100, Value{{"alias", "Mesa"}, {"person", "Paulo"}, {"confirmed", true},
                                                          {"roles", {{"WIN", "MASTER"}}}}}));
    page.method("update_card", Value::array({5200, Value{{"alias", "Ana"}, {"person", "Ana"}, {"confirmed", true},
                                                          {"roles", {{"WIN", "SLAVE"}}}, {"sources", {{"WIN", "Mesa"}}}}}));
    EXPECT_EQ(page.method("save_plan")["toast"], "Plano salvo em " + (scratch / "data" / "config.json").string() + ".");

    const Value active = page.method("toggle_copy", Value::array({false}));
    ASSERT_TRUE(active["ok"]) << active["error"];
    EXPECT_TRUE(active["state"]["copy_active"]);
    page.sim(place("m1", 2));
    page.sim(Value{{"sim", "advance"}, {"ms", 2000}});
    Value state = page.method("get_state")["state"];
    EXPECT_EQ(state["status"], "Última replicação: Ana (WINZ25): BUY_LIMIT 2 @ 127500.0");
    EXPECT_EQ(card(state, 5200)["orders_open"], 1);
    const Value copies = page.sim(Value{{"sim", "orders"}, {"terminal", "Ana"}})["orders"];
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]["leaves_quantity"], 2);

    page.sim(Value{{"sim", "fault"}, {"call", "read_memory"}, {"terminal", "Mesa"}, {"action", "fail"}});
    page.sim(Value{{"sim", "advance"}, {"ms", 1000}});
    state = page.method("get_state")["state"];
    EXPECT_FALSE(state["copy_active"]);
    EXPECT_EQ(state["banner_state"], "paused");
    EXPECT_EQ(state["stop_reason"].get<std::string>().rfind("Cópia pausada por segurança: ", 0), 0u)
        << state["stop_reason"];

    page.sim(Value{{"sim", "clear_faults"}});
    page.sim(place("m2", 1));
    const Value synced = page.method("sync_now");
    EXPECT_EQ(synced["toast"], "Sincronizado: Ana (WINZ25): BUY_LIMIT 1 @ 127500.0");
    EXPECT_FALSE(synced["state"]["copy_active"]);

    const Value checked = page.method("check_updates");
    EXPECT_EQ(checked["toast"], "Nova versão v1.1.0 disponível!");
    EXPECT_EQ(checked["state"]["updater"]["notes"], "Correções");
    EXPECT_EQ(page.finish(), 0);
  }
  StdioProgram next_start(args());
  const Value state = next_start.method("refresh")["state"];
  EXPECT_EQ(card(state, 5200)["profile"], "Ana") << "the saved plan is applied by the next start's detection";
  EXPECT_EQ(card(state, 5200)["sources"]["WIN"], "Mesa");
  EXPECT_EQ(card(state, 5100)["roles"]["WIN"], "MASTER");
  EXPECT_EQ(next_start.finish(), 0);
}

}  // namespace
}  // namespace ui_web::testing

#endif
