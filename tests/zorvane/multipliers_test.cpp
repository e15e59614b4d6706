#include "zorvane/multipliers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorvane/support/errors.hpp"

namespace zorvane {
namespace {

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "<no error>";
}

std::string parsed(const MultiplierInput& value) { return parse_multiplier(value).to_standard_string(); }

TEST(ParseMultiplier, KeepsTheNumberExactlyAsWritten) {
  const struct {
    MultiplierInput input;
    const char* expected;
  } cases[] = {
      {"1,5", "1.5"},     {"1.5", "1.5"},   {" \t2 \n", "2"},  {",5", "0.5"},          {"5.", "5"},
      {"+1", "1"},        {"1e2", "1E+2"},  {"1.50", "1.50"},  {"100", "100"},         {"0.0001", "0.0001"},
      {"1E-7", "1E-7"},   {1.5, "1.5"},     {3, "3"},          {0.00001, "0.00001"},   {"\xC2\xA0" "2\xE3\x80\x80", "2"},
      {json::Value(7), "7"}, {json::Value(2.5), "2.5"}, {json::Value("0,25"), "0.25"},
      {*Decimal::parse("1.50"), "1.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << c.expected;
}

TEST(ParseMultiplier, RefusesOutOfRangeAndSpecialValuesWithTheRangeMessage) {
  const MultiplierInput cases[] = {
      "100.0001", "0",   "0,0",  "-1",    "-0",        "NaN",    "nan",  "Infinity",       "-inf",
      "sNaN",     true,  false,  0,       -2,          101,      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), json::Value(true), *Decimal::parse("NaN"),
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { parse_multiplier(c); }), MULTIPLIER_RANGE_MESSAGE) << &c - cases;
}

TEST(ParseMultiplier, RefusesNonNumbersWithTheFormatMessage) {
  const MultiplierInput cases[] = {
      "",  "   ", "abc", "1 5", "1e", "1,000.5", "1.000,5", ".", "e5", "1e+", "0x10", "1_0", "Infinityy", "--1",
      "\xFF", json::Value(nullptr), json::Value::array({1}), json::Value::object(),
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { parse_multiplier(c); }), MULTIPLIER_FORMAT_MESSAGE);
}

// The saved form is plain notation; extreme exponents must be refused
// before anything tries to write their digits out.
TEST(ParseMultiplier, PlainFormLongerThan64DigitsIsRefusedWithTheFormatMessage) {
  // 64 digits in plain form pass.
  EXPECT_EQ(saved_multiplier("1e-63"), SavedMultiplier("0." + std::string(62, '0') + "1"));
  EXPECT_EQ(saved_multiplier("1." + std::string(63, '0')), SavedMultiplier(std::int64_t{1}));

  const MultiplierInput refused[] = {
      "1e-64",
      "1e-999999999999999999",
      "1e999999999999999999",
      "-1e-999999999999999999",
      "0e-999999999999999999",
      "1e-999999999999999999999999",
      "1." + std::string(64, '0'),
      1e-300,
  };
  for (const auto& c : refused) {
    EXPECT_EQ(message_of([&] { parse_multiplier(c); }), MULTIPLIER_FORMAT_MESSAGE) << &c - refused;
    EXPECT_EQ(message_of([&] { saved_multiplier(c); }), MULTIPLIER_FORMAT_MESSAGE) << &c - refused;
  }
}

TEST(SavedMultiplier, WholeValuesAreIntegersOthersPlainReducedText) {
  const struct {
    MultiplierInput input;
    SavedMultiplier expected;
  } cases[] = {
      {"1", std::int64_t{1}},           {"2,50", std::string("2.5")},     {"0,10", std::string("0.1")},
      {"12.5", std::string("12.5")},    {"100.0", std::int64_t{100}},     {"0,00001", std::string("0.00001")},
      {"1E-7", std::string("0.0000001")}, {"2,000", std::int64_t{2}},     {"1e2", std::int64_t{100}},
      {1.5, std::string("1.5")},
      // More than 28 significant digits: reduced with half-to-even rounding.
      {"1.00000000000000000000000000005", std::string("1")},
      {"1.0000000000000000000000000005", std::string("1")},
      {"1.0000000000000000000000000015", std::string("1.000000000000000000000000002")},
      {"0.12345678901234567890123456785", std::string("0.1234567890123456789012345678")},
  };
  for (const auto& c : cases) {
    // Rounding a non-integral value to 28 digits may give an integer text.
    const SavedMultiplier got = saved_multiplier(c.input);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(message_of([] { saved_multiplier("0"); }), MULTIPLIER_RANGE_MESSAGE);
}

TEST(ScaledContracts, TruncatesTowardZero) {
  const struct {
    std::int64_t quantity;
    MultiplierInput multiplier;
    std::int64_t expected;
  } cases[] = {
      {3, "0,5", 1},  {-3, "0,5", -1}, {1, "0,5", 0},      {10, "1,5", 15},       {7, 1, 7},
      {0, 2, 0},      {-7, "1.5", -10}, {3, "0.3333", 0},  {1000000, "0.000001", 1},
      {std::numeric_limits<std::int64_t>::max(), "1", std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), "1", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(scaled_contracts(c.quantity, c.multiplier), c.expected) << c.quantity;
}

TEST(ScaledContracts, ProductIsRoundedTo28DigitsBeforeTruncation) {
  // 3 * 33.33333333333333333333333333333 = 99.99999999999999999999999999999
  // exactly, which 28 digits round up to 100.
  EXPECT_EQ(scaled_contracts(3, "33.33333333333333333333333333333"), 100);
}

TEST(ScaledContracts, RefusesNonIntegerQuantities) {
  const QuantityInput cases[] = {true, false, 2.0, 2.5, json::Value(2.0), json::Value("2"), json::Value(nullptr)};
  for (const auto& q : cases)
    EXPECT_EQ(message_of([&] { scaled_contracts(q, 1); }), QUANTITY_NOT_INTEGER_MESSAGE);
  EXPECT_EQ(scaled_contracts(json::Value(4), "0,5"), 2);
  EXPECT_EQ(message_of([] { scaled_contracts(5, 0); }), MULTIPLIER_RANGE_MESSAGE);
  EXPECT_EQ(message_of([] { scaled_contracts(std::numeric_limits<std::int64_t>::max(), 2); }),
            "Quantidade de contratos fora do limite");
}

}  // namespace
}  // namespace zorvane
