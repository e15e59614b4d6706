#include "zorvane/updater/https_client.hpp"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/updater/sha256.hpp"

#ifndef _WIN32
#include "zorvane/updater/test_https_server.hpp"
#endif

namespace zorvane {
namespace {

namespace fs = std::filesystem;

TEST(HttpsAddress, OnlyHttpsAndPlainHttpToLoopbackOnlyInTestBuilds) {
  const struct {
    const char* url;
    bool allowed;           // in the program's build
    bool allowed_in_tests;  // in the test programs' build
  } cases[] = {
      {"https://updates.example.com/api", true, true},
      {"HTTPS://updates.example.com/", true, true},
      {"https://127.0.0.1/", true, true},
      {"http://127.0.0.1:8080/x", false, true},
      {"http://127.9.8.7/x", false, true},
      {"http://localhost/x", false, true},
      {"http://[::1]:99/x", false, true},
      {"http://updates.example.com/x", false, false},
      {"http://128.0.0.1/x", false, false},
      {"http://127.0.0.1.example.com/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///etc/passwd", false, false},
      {"/relative/path", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(https::detail::is_allowed_url(c.url, false), c.allowed) << c.url;
    EXPECT_EQ(https::detail::is_allowed_url(c.url, true), c.allowed_in_tests) << c.url;
    // This program links the client built for tests; the program's own is
    // checked by release_https_check.cpp.
    EXPECT_EQ(https::is_allowed_url(c.url), c.allowed_in_tests) << c.url;
  }
}

TEST(HttpsAddress, RefusedAddressIsNeverContacted) {
  https::Options o;
  o.timeout = std::chrono::milliseconds(100);
  EXPECT_THROW(https::get_json("http://example.invalid/", o), ValueError);
  const fs::path dest = fs::temp_directory_path() / "veltrano-never-written.bin";
  fs::remove(dest);
  EXPECT_THROW(https::download("ftp://127.0.0.1/x", dest, o), ValueError);
  EXPECT_FALSE(fs::exists(dest));
}

TEST(HttpsTls, WindowsOwnTlsChecksRevocationBestEffortOnly) {
  // Best effort: a revocation server out of reach is no failure, a revoked
  // certificate still is (never CURLSSLOPT_NO_REVOKE).
  EXPECT_EQ(https::detail::ssl_options("Schannel", true), CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT);
  EXPECT_EQ(https::detail::ssl_options("Schannel", false), CURLSSLOPT_REVOKE_BEST_EFFORT);
  EXPECT_EQ(https::detail::ssl_options("OpenSSL/3.0.15", false), 0);
  EXPECT_EQ(https::detail::ssl_options("OpenSSL/3.0.15", true), CURLSSLOPT_NATIVE_CA);
  for (const char* library : {"Schannel", "OpenSSL/3.0.15"}) {
    EXPECT_EQ(https::detail::ssl_options(library, true) & CURLSSLOPT_NO_REVOKE, 0) << library;
  }
}

TEST(Sha256, KnownDigests) {
  const fs::path file = fs::temp_directory_path() / "veltrano-sha256-probe.bin";
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    file_io::replace_atomically(file, fs::path(file).concat(".tmp"), c.bytes);
    EXPECT_EQ(sha256_file_hex(file), c.hex);
  }
  fs::remove(file);
  EXPECT_THROW(sha256_file_hex(file), OsError);
}

#ifndef _WIN32

class HttpsServerTest : public testing_https::ServerTest {
 protected:
  static void SetUpTestSuite() {
    ServerTest::SetUpTestSuite();
    server_->route("/ok", route(200, R"({"a": 1})"));
  }
  static testing_https::Route route(int status, std::string body, double delay = 0) {
    testing_https::Route r;
    r.status = status;
    r.body = std::move(body);
    r.delay = delay;
    return r;
  }
  static https::Options trusting(const fs::path& ca, int timeout_ms = 10000) {
    https::Options o;
    o.ca_file = ca;
    o.timeout = std::chrono::milliseconds(timeout_ms);
    return o;
  }
  const testing_https::TestPki pki_;
};

TEST_F(HttpsServerTest, TrustedServerAnswers) {
  EXPECT_EQ(https::get_json(server_->base_url() + "/ok", trusting(pki_.ca)), json::Value({{"a", 1}}));
}

TEST_F(HttpsServerTest, UntrustedCertificateIsRefused) {
  // Signed by an authority the client does not trust.
  EXPECT_THROW(https::get_json(server_->base_url() + "/ok", trusting(pki_.other_ca)), OsError);
  // The system's trust store does not know the test authority either.
  EXPECT_THROW(https::get_json(server_->base_url() + "/ok", https::Options{}), OsError);
  // Trusted authority, but the certificate names another host.
  fs::create_directories(*root_ / "wrong");
  testing_https::HttpsTestServer wrong_name(*root_ / "wrong", pki_.wrong_name_cert, pki_.wrong_name_key);
  fs::path dest = *root_ / "never.bin";
  EXPECT_THROW(https::download(wrong_name.base_url() + "/ok", dest, trusting(pki_.ca)), OsError);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(HttpsServerTest, RedirectsAreFollowedOnlyToSafeAddresses) {
  auto redirect = [](const std::string& from, const std::string& to) {
    testing_https::Route r;
    r.status = 302;
    r.headers["Location"] = to;
    server_->route(from, r);
  };
  redirect("/to-ok", "/ok");
  redirect("/to-absolute", server_->base_url() + "/ok");
  redirect("/to-http", "http://example.invalid/ok");
  redirect("/to-ftp", "ftp://127.0.0.1/ok");
  redirect("/loop", "/loop");
  const auto o = trusting(pki_.ca);
  EXPECT_EQ(https::get_json(server_->base_url() + "/to-ok", o), json::Value({{"a", 1}}));
  EXPECT_EQ(https::get_json(server_->base_url() + "/to-absolute", o), json::Value({{"a", 1}}));
  for (const char* path : {"/to-http", "/to-ftp"}) {
    try {
      https::get_json(server_->base_url() + path, o);
      ADD_FAILURE() << path;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Redirecionamento recusado para endereço não seguro: ", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(https::get_json(server_->base_url() + "/loop", o), OsError);
}

TEST_F(HttpsServerTest, DownloadStreamsTheWholeBodyAndErrorsLeaveNoFile) {
  std::string big(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  testing_https::write_text(*root_ / "big.bin", big);
  testing_https::Route r;
  r.body_file = *root_ / "big.bin";
  server_->route("/big", r);
  const fs::path dest = *root_ / "got.bin";
  https::download(server_->base_url() + "/big", dest, trusting(pki_.ca));
  EXPECT_EQ(file_io::read_bytes(dest), big);

  fs::remove(dest);
  server_->route("/gone", route(410, "gone"));
  try {
    https::download(server_->base_url() + "/gone", dest, trusting(pki_.ca));
    ADD_FAILURE();
  } catch (const OsError& e) {
    EXPECT_STREQ(e.what(), "O servidor respondeu com erro HTTP 410.");
  }
  EXPECT_FALSE(fs::exists(dest)) << "an error status never touches the destination";
}

TEST_F(HttpsServerTest, SilentServerTimesOut) {
  server_->route("/slow", route(200, "{}", 5.0));
  EXPECT_THROW(https::get_json(server_->base_url() + "/slow", trusting(pki_.ca, 400)), TimeoutError);
  EXPECT_THROW(https::download(server_->base_url() + "/slow", *root_ / "slow.bin", trusting(pki_.ca, 400)),
               TimeoutError);
}

#endif

}  // namespace
}  // namespace zorvane
