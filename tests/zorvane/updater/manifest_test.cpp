#include "zorvane/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(VersionRule, DigitRunsCompareElementByElement) {
  EXPECT_EQ(parse_version("1.2.10"), (std::vector<std::uint64_t>{1, 2, 10}));
  EXPECT_EQ(parse_version("1.2.3-rc4"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_version(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(parse_version("beta"), (std::vector<std::uint64_t>{0}));
  const struct {
    const char* latest;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true}, {"1.0.0", "1.0", true},     {"1.0", "1.0.0", false}, {"1.2.3-rc1", "1.2.3", true},
      {"1.0.0", "1.0.0", false}, {"v2", "1.9.9", true},      {"1.0.1", "1.0.0", true}, {"", "0", false},
      {"0.9", "1.0.0", false},   {"1.0.0", "1.0.0-rc1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

}  // namespace
}  // namespace zorvane
