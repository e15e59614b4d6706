#pragma once
// A loopback HTTPS update server shared by one test suite, and managers wired
// to it through the real HTTPS client with the test authority trusted.

#ifndef _WIN32

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_https_server.hpp"
#include "zorvane/https_client.hpp"
#include "zorvane/sha256.hpp"
#include "zorvane/updater.hpp"

namespace zorvane::testing_update {

namespace fs = std::filesystem;

struct ZipMember {
  std::string name;
  std::string content;
  enum class Kind { file, directory, symlink } kind = Kind::file;
};

inline void make_zip(const fs::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr) << "zip_open " << error;
  for (const auto& m : members) {
    if (m.kind == ZipMember::Kind::directory) {
      ASSERT_GE(zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << m.name;
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, m.content.data(), m.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << m.name << ": " << zip_strerror(za);
    if (m.kind == ZipMember::Kind::symlink) {
      ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 0120777u << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Every path below root, relative and in generic form.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(testing_https::make_temp_dir("server"));
    pki_ = new testing_https::TestPki(*root_);
    server_ = new testing_https::HttpsTestServer(*root_, pki_->server_cert, pki_->server_key);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    dir_ = testing_https::make_temp_dir("case");
    launcher_ = std::make_shared<platform::RecordingLauncher>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static https::Options client(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    https::Options o;
    o.timeout = timeout;
    o.ca_file = pki_->ca;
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

  static inline fs::path* root_ = nullptr;
  static inline testing_https::TestPki* pki_ = nullptr;
  static inline testing_https::HttpsTestServer* server_ = nullptr;
  fs::path dir_;
  std::shared_ptr<platform::RecordingLauncher> launcher_;
};

}  // namespace zorvane::testing_update

#endif
