#include "zorvane/updater/utc.hpp"

#include <gtest/gtest.h>

#include "zorvane/support/errors.hpp"

namespace zorvane {
namespace {

using namespace std::chrono;

updater::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year{y} / mo / d) + hours{h} + minutes{mi} + seconds{s};
}

TEST(UtcText, FormatDropsTheFractionAndWritesZ) {
  EXPECT_EQ(updater::format_utc(at(2024, 5, 1, 12, 34, 56) + milliseconds(789)), "2024-05-01T12:34:56Z");
  EXPECT_EQ(updater::format_utc(at(999, 1, 2, 3, 4, 5)), "0999-01-02T03:04:05Z");
  const auto now = updater::utc_now();
  EXPECT_EQ(now, floor<seconds>(now));
  EXPECT_EQ(updater::parse_utc(updater::format_utc(now)), now);
}

TEST(UtcText, ParseAcceptsIsoFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    updater::UtcTime expected;
  } good[] = {
      {"2024-05-01T12:34:56Z", at(2024, 5, 1, 12, 34, 56)},
      {" 2024-05-01T12:34:56Z\n", at(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01 12:34:56", at(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34", at(2024, 5, 1, 12, 34, 0)},
      {"2024-05-01T12", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T12:34:56.25", at(2024, 5, 1, 12, 34, 56) + milliseconds(250)},
      {"2024-05-01T00:30:00-03:00", at(2024, 5, 1, 3, 30, 0)},
      {"2024-05-01T00:30:00+0530", at(2024, 4, 30, 19, 0, 0)},
      {"2024-05-01T00:30:00+05", at(2024, 4, 30, 19, 30, 0)},
      {"2024-02-29", at(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : good) EXPECT_EQ(updater::parse_utc(c.text), c.expected) << c.text;
  EXPECT_EQ(updater::parse_utc(""), std::nullopt);
  EXPECT_EQ(updater::parse_utc(" \t "), std::nullopt);
  for (const char* bad : {"2024-5-1", "2023-02-29", "2024-05-01T24:00:00", "2024-05-01T12:60", "2024-05-01X12:00",
                          "2024-05-01T12:00:00+", "2024-05-01T12:00:00 Z", "0000-01-01", "Z", "2024-05-01T12:00:00.Z"}) {
    EXPECT_THROW(updater::parse_utc(bad), ValueError) << bad;
  }
}

}  // namespace
}  // namespace zorvane
