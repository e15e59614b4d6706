#pragma once
// A real HTTPS server on 127.0.0.1 for the update tests: update_server.py
// started as a child process, with certificates the build made once
// (make_test_pki.cmake). The server exits when this object closes its
// standard input, or by itself after its lifetime. CTest runs each test in a
// process of its own, so a process starts the shared server only when a test
// asks for it.

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/build_paths.hpp"

extern char** environ;

namespace testing_https {

inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("veltrano-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::canonical(pattern);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Two certificate authorities; server certificates signed by the first.
struct TestPki {
  std::filesystem::path dir = test_support::build_paths::test_pki;
  std::filesystem::path ca = dir / "ca.pem";              // trusted by the tests
  std::filesystem::path other_ca = dir / "other_ca.pem";  // a CA that signed nothing the server uses
  std::filesystem::path server_cert = dir / "server.pem";  // for IP 127.0.0.1
  std::filesystem::path server_key = dir / "server.key";
  std::filesystem::path wrong_name_cert = dir / "wrong_name.pem";  // for another host name
  std::filesystem::path wrong_name_key = dir / "wrong_name.key";
};

struct Route {
  int status = 200;
  std::string body;
  std::filesystem::path body_file;
  std::map<std::string, std::string> headers;
  double delay = 0;
  std::optional<std::size_t> length;  // announced instead of the body's own: the transfer is cut short
};

class HttpsTestServer {
 public:
  HttpsTestServer(const std::filesystem::path& dir, const std::filesystem::path& cert, const std::filesystem::path& key)
      : routes_path_(dir / "routes.json"), log_path_(dir / "requests.log") {
    write_routes();
    write_text(log_path_, "");
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string err = (dir / "server.stderr").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    // -S: the server needs nothing beyond the standard library, and site imports cost time.
    std::vector<std::string> args = {"python3", "-S", test_support::build_paths::update_server, "--cert", cert.string(), "--key",
                                     key.string(), "--routes", routes_path_.string(), "--log", log_path_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    if (rc != 0) {
      ::close(out_pipe[0]);
      throw std::runtime_error("could not start python3");
    }
    port_ = read_port(out_pipe[0]);
    ::close(out_pipe[0]);
  }

  ~HttpsTestServer() {
    ::close(stdin_fd_);
    int status = 0;
    for (int i = 0; i < 2500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void route(const std::string& path, Route r) {
    routes_[path] = std::move(r);
    write_routes();
  }

  // The requests seen so far: path with query, Accept header.
  std::vector<nlohmann::json> requests() const {
    std::ifstream in(log_path_);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  int read_port(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("server ended before listening");
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream line(text);
    std::string word;
    int port = 0;
    line >> word >> port;
    if (word != "PORT" || port <= 0) throw std::runtime_error("unexpected server output: " + text);
    return port;
  }

  void write_routes() {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [path, r] : routes_) {
      nlohmann::json entry = {{"status", r.status}, {"delay", r.delay}, {"headers", r.headers}};
      if (!r.body_file.empty()) entry["body_file"] = r.body_file.string();
      else entry["body"] = r.body;
      if (r.length) entry["length"] = *r.length;
      doc[path] = entry;
    }
    const auto temp = routes_path_.string() + ".tmp";
    write_text(temp, doc.dump());
    std::filesystem::rename(temp, routes_path_);
  }

  std::filesystem::path routes_path_, log_path_;
  std::map<std::string, Route> routes_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// The process's server with the trusted certificate for 127.0.0.1, in a
// folder of its own; started on first use, stopped when the process exits.
class SharedServer {
 public:
  static SharedServer& get() {
    static SharedServer shared;
    return shared;
  }
  const std::filesystem::path& dir() const { return dir_; }
  HttpsTestServer& server() { return *server_; }

  ~SharedServer() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  SharedServer()
      : dir_(make_temp_dir("server")),
        server_(std::make_unique<HttpsTestServer>(dir_, TestPki{}.server_cert, TestPki{}.server_key)) {}

  std::filesystem::path dir_;
  std::unique_ptr<HttpsTestServer> server_;
};

// Tests that talk to the process's server: its folder and the server itself.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& shared = SharedServer::get();
    root_ = &shared.dir();
    server_ = &shared.server();
  }
  static inline const std::filesystem::path* root_ = nullptr;
  static inline HttpsTestServer* server_ = nullptr;
};

}  // namespace testing_https

#endif
