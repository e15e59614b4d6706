// The HTTPS client the program itself links: no plain http address at all,
// the loopback host included (the test programs link a client that allows it
// for their local server).
#include <gtest/gtest.h>

#include <filesystem>

#include "zorvane/support/errors.hpp"
#include "zorvane/updater/https_client.hpp"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

TEST(HttpsReleaseBuild, EveryPlainHttpAddressIsRefused) {
  const char* refused[] = {"http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]/x",
                           "http://updates.example.com/x"};
  for (const char* url : refused) EXPECT_FALSE(https::is_allowed_url(url)) << url;
  EXPECT_TRUE(https::is_allowed_url("https://127.0.0.1/x"));
  EXPECT_TRUE(https::is_allowed_url("https://updates.example.com/x"));

  https::Options o;
  o.timeout = std::chrono::milliseconds(100);
  EXPECT_THROW(https::get_json("http://127.0.0.1:9/", o), ValueError);
  const fs::path dest = fs::temp_directory_path() / "veltrano-release-never-written.bin";
  fs::remove(dest);
  EXPECT_THROW(https::download("http://localhost:9/x", dest, o), ValueError);
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace zorvane
