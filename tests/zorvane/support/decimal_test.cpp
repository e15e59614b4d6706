#include "zorvane/support/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace zorvane {
namespace {

constexpr std::int64_t kExponentLimit = 1'000'000'000'000'000'000LL;

Decimal dec(const char* text) {
  const auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

TEST(Decimal, ParseKeepsSignDigitsAndExponent) {
  using K = Decimal::Kind;
  const struct {
    const char* text;
    K kind;
    bool negative;
    const char* coefficient;
    std::int64_t exponent;
  } cases[] = {
      {"0", K::finite, false, "0", 0},
      {"-0", K::finite, true, "0", 0},
      {"007", K::finite, false, "7", 0},
      {"1.50", K::finite, false, "150", -2},
      {".5", K::finite, false, "5", -1},
      {"5.", K::finite, false, "5", 0},
      {"+1e2", K::finite, false, "1", 2},
      {"1E+2", K::finite, false, "1", 2},
      {"-12.5e-3", K::finite, true, "125", -4},
      {"0.000", K::finite, false, "0", -3},
      {"1e-0", K::finite, false, "1", 0},
      // Exponents beyond 10^18 saturate there.
      {"1e999999999999999999999", K::finite, false, "1", kExponentLimit},
      {"1e-999999999999999999999", K::finite, false, "1", -kExponentLimit},
      {"0.1e-999999999999999999", K::finite, false, "1", -kExponentLimit},
      {"Infinity", K::infinity, false, "0", 0},
      {"-inf", K::infinity, true, "0", 0},
      {"NAN", K::nan, false, "0", 0},
      {"-sNaN", K::snan, true, "0", 0},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.text);
    EXPECT_EQ(d.kind(), c.kind) << c.text;
    EXPECT_EQ(d.is_negative(), c.negative) << c.text;
    if (c.kind != K::finite) continue;
    EXPECT_EQ(d.coefficient(), c.coefficient) << c.text;
    EXPECT_EQ(d.exponent(), c.exponent) << c.text;
  }
}

TEST(Decimal, ParseRefusesEverythingElse) {
  const char* bad[] = {"",   " 1", "1 ",  "+",    "-",    ".",   "e5",     "1e",  "1e+", "1e-",  "1.2.3", "1,5",
                       "++1", "0x10", "1_0", "Inf1", "Infinityy", "nan0", "1e5.0", "١", "1e 5", "- 1"};
  for (const char* text : bad) EXPECT_EQ(Decimal::parse(text), std::nullopt) << text;
}

TEST(Decimal, ComparesExactly) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"100", "1E+2", 0},     {"100.0001", "100", 1}, {"0.0001", "0", 1}, {"-0", "0", 0},
      {"-1", "1", -1},        {"1.50", "1.5", 0},     {"-2", "-10", 1},   {"99.999", "100", -1},
      {"1e-999999999999999999999", "0", 1},
      {"0.000", "-0e5", 0},   {"-0.5", "0", -1},      {"10", "9.99999999999999999999999999999", 1},
      {"1234", "1235", -1},   {"-1234", "-1235", 1},  {"12e-1", "1.2", 0},
      {"1e999999999999999999999", "100", 1},           {"-1e999999999999999999999", "-100", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::compare(dec(c.a), dec(c.b)), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(Decimal::compare(dec(c.b), dec(c.a)), -c.expected) << c.b << " " << c.a;
  }
}

TEST(Decimal, IntegralTestAndTruncation) {
  const struct {
    const char* text;
    bool integral;
    std::optional<std::int64_t> truncated;
  } cases[] = {
      {"0", true, 0},
      {"-0.000", true, 0},
      {"2.000", true, 2},
      {"1e2", true, 100},
      {"1.5", false, 1},
      {"-1.9", false, -1},
      {"0.5", false, 0},
      {"120e-1", true, 12},
      {"125e-1", false, 12},
      {"1e-999999999999999999999", false, 0},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", true, std::nullopt},
      {"-9223372036854775809", true, std::nullopt},
      {"1e19", true, std::nullopt},
      {"1e999999999999999999999", true, std::nullopt},
      {"Infinity", false, std::nullopt},
      {"NaN", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.text);
    EXPECT_EQ(d.is_integral(), c.integral) << c.text;
    EXPECT_EQ(d.to_int64_truncated(), c.truncated) << c.text;
  }
}

TEST(Decimal, ProductsRoundHalfToEvenAtThePrecision) {
  const struct {
    const char* a;
    const char* b;
    int precision;
    const char* expected;  // standard notation
  } cases[] = {
      {"1.5", "1.5", 28, "2.25"},
      {"25", "1", 1, "2E+1"},    // a tie goes to the even digit
      {"35", "1", 1, "4E+1"},
      {"-25", "1", 1, "-2E+1"},
      {"245", "1", 2, "2.4E+2"},
      {"255", "1", 2, "2.6E+2"},
      {"2451", "1", 2, "2.5E+3"},  // above the tie
      {"2449", "1", 2, "2.4E+3"},
      {"999", "1", 2, "1.0E+3"},   // the carry adds a digit, which goes again
      {"3", "33.33333333333333333333333333333", 28, "100.0000000000000000000000000"},
      {"0", "-5", 28, "-0"},
      {"1e999999999999999999", "1e999999999999999999", 28, "1E+1000000000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Decimal::multiply(dec(c.a), dec(c.b), c.precision).to_standard_string(), c.expected)
        << c.a << " * " << c.b << " at " << c.precision;
}

TEST(Decimal, ReducedDropsTrailingZerosAfterRounding) {
  const struct {
    const char* text;
    int precision;
    const char* plain;
  } cases[] = {
      {"1.500", 28, "1.5"},    {"100", 28, "100"},     {"0.000", 28, "0"},      {"-2.50", 28, "-2.5"},
      {"1.25", 2, "1.2"},      {"1.35", 2, "1.4"},     {"9.99", 2, "10"},       {"0.10", 28, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.text).reduced(c.precision).to_plain_string(), c.plain) << c.text;
  EXPECT_EQ(dec("100").reduced(28).to_standard_string(), "1E+2");
}

TEST(Decimal, StandardAndPlainNotation) {
  const struct {
    const char* text;
    const char* standard;
    const char* plain;
  } cases[] = {
      {"1.50", "1.50", "1.50"},  {"1e2", "1E+2", "100"},       {"1E-7", "1E-7", "0.0000001"},
      {"-0", "-0", "-0"},        {"0.000001", "0.000001", "0.000001"}, {"123.4e-10", "1.234E-8", "0.00000001234"},
      {"Inf", "Infinity", "Infinity"}, {"-nan", "-NaN", "-NaN"},
      {"0e2", "0E+2", "0"},      {"0.00", "0.00", "0.00"},     {"0e-8", "0E-8", "0.00000000"},
      {"12345e-2", "123.45", "123.45"},
  };
  for (const auto& c : cases) {
    const Decimal d = *Decimal::parse(c.text);
    EXPECT_EQ(d.to_standard_string(), c.standard) << c.text;
    EXPECT_EQ(d.to_plain_string(), c.plain) << c.text;
    // Standard notation reads back to the same digits and exponent.
    EXPECT_EQ(*Decimal::parse(d.to_standard_string()), d) << c.text;
  }
}

TEST(Decimal, PlainDigitCountIsKnownWithoutWritingTheDigits) {
  const struct {
    const char* text;
    std::uint64_t digits;
  } cases[] = {
      {"0", 1},        {"0e5", 1},       {"0.00", 3},     {"1.50", 3},      {"100", 3},       {"1e2", 3},
      {"0.0000001", 8}, {"-12.5", 3},    {"1e-63", 64},   {"123456e-3", 6},
      {"1e-999999999999999999", 1'000'000'000'000'000'000ULL},
      {"1e999999999999999999", 1'000'000'000'000'000'000ULL},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.text);
    EXPECT_EQ(d.plain_digit_count(), c.digits) << c.text;
    if (c.digits < 100) {
      std::string plain = d.to_plain_string();
      std::erase_if(plain, [](char ch) { return ch < '0' || ch > '9'; });
      EXPECT_EQ(plain.size(), c.digits) << c.text;
    }
  }
}

}  // namespace
}  // namespace zorvane
