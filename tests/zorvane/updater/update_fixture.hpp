#pragma once
// The process's loopback HTTPS server serving update manifests and packages,
// and managers wired to it through the real HTTPS client with the test
// authority trusted. A simulated desktop is installed for the manager's
// seam waits; the transfers themselves run in real time.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "test_https_server.hpp"
#include "zip_fixture.hpp"
#include "zorvane/updater/https_client.hpp"
#include "zorvane/updater/sha256.hpp"
#include "zorvane/updater/manager.hpp"

namespace zorvane::testing_update {

namespace fs = std::filesystem;

// Every path below root, relative and in generic form.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

class UpdateServerTest : public testing_https::ServerTest {
 protected:
  void SetUp() override {
    dir_ = testing_https::make_temp_dir("case");
    launcher_ = std::make_shared<platform::RecordingLauncher>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static https::Options client(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    https::Options o;
    o.timeout = timeout;
    o.ca_file = testing_https::TestPki{}.ca;
    return o;
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path prefs() const { return data() / "updater.json"; }
  fs::path downloads() const { return data() / "updates"; }

  UpdateManager::Options options(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    UpdateManager::Options o;
    o.server_url = server_->base_url() + prefix;
    o.storage_path = prefs();
    o.download_dir = downloads();
    const https::Options c = client(timeout);
    o.http_get = [c](const std::string& url) { return https::get_json(url, c); };
    o.http_download = [c](const std::string& url, const fs::path& dest) { https::download(url, dest, c); };
    o.launcher = launcher_;
    o.frozen = false;
    return o;
  }

  static void serve_manifest(const std::string& prefix, const std::string& body, int status = 200, double delay = 0) {
    testing_https::Route r;
    r.status = status;
    r.body = body;
    r.delay = delay;
    server_->route(prefix + "/api/v1/updates/latest", r);
  }

  // Serves bytes at path from a file written under the server's folder;
  // returns their SHA-256.
  static std::string serve_file(const std::string& path, const std::string& bytes) {
    const fs::path file = *root_ / "files" / std::to_string(std::hash<std::string>{}(path));
    fs::create_directories(file.parent_path());
    testing_https::write_text(file, bytes);
    testing_https::Route r;
    r.body_file = file;
    server_->route(path, r);
    return sha256_file_hex(file);
  }

  static std::string serve_zip(const std::string& path, const std::vector<ZipMember>& members) {
    const fs::path file = *root_ / "files" / (std::to_string(std::hash<std::string>{}(path)) + ".zip");
    fs::create_directories(file.parent_path());
    make_zip(file, members);
    testing_https::Route r;
    r.body_file = file;
    server_->route(path, r);
    return sha256_file_hex(file);
  }

  fs::path dir_;
  std::shared_ptr<platform::RecordingLauncher> launcher_;
  platform::sim::Desktop desktop_;
  platform::ScopedApi installed_{desktop_};
};

}  // namespace zorvane::testing_update

#endif
