#include "zorvane/support/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/unicode_tables.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane {
namespace {

std::string cp(char32_t code_point) { return utf8::encode(std::u32string(1, code_point)); }

// Python's str.isspace() set, as of Unicode 15.
const char32_t kPythonWhiteSpace[] = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,   0x85,
    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(Trim, WhiteSpaceTableIsExactlyPythonsSet) {
  EXPECT_THAT(text::detail::WHITE_SPACE, testing::ElementsAreArray(kPythonWhiteSpace));
}

TEST(Trim, RemovesEveryPythonWhiteSpaceCharacterAtBothEnds) {
  for (char32_t ws : kPythonWhiteSpace) {
    const std::string s = cp(ws);
    EXPECT_EQ(text::trim(s + "a" + s + "b" + s + s), "a" + s + "b") << std::hex << static_cast<unsigned>(ws);
  }
}

TEST(Trim, KeepsCharactersPythonDoesNotCountAsWhiteSpace) {
  // Zero-width space, word joiner, BOM, NUL, mongolian vowel separator, zero-width non-joiner.
  const char32_t not_space[] = {0x200B, 0x2060, 0xFEFF, 0x00, 0x180E, 0x200C, 0x7F, 0xAD};
  for (char32_t c : not_space) {
    const std::string s = cp(c);
    EXPECT_EQ(text::trim(" " + s + "x" + s + " "), s + "x" + s) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Trim, EdgeLengths) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {cp(0x3000) + cp(0xA0), ""},
      {"a", "a"},
      {" a ", "a"},
      {"\xC3\xA7", "\xC3\xA7"},
      {cp(0x1F600) + " ", cp(0x1F600)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out);
}

TEST(Trim, RefusesInvalidUtf8) { EXPECT_THROW(text::trim(" \xFF "), ValueError); }

TEST(Casefold, FullFoldingMakesCaseVariantsEqual) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC3\x9F", "ss"},                   // ß
      {cp(0x1E9E), "ss"},                   // ẞ
      {"STRASSE", "strasse"},               //
      {"Stra\xC3\x9F" "e", "strasse"},      // Straße
      {cp(0x03A3), cp(0x03C3)},             // Σ
      {cp(0x03C2), cp(0x03C3)},             // ς
      {cp(0x03C3), cp(0x03C3)},             // σ
      {"\xC3\x87", "\xC3\xA7"},             // Ç
      {cp(0x0130), "i" + cp(0x0307)},       // İ (status F, not the Turkic T)
      {cp(0xFB03), "ffi"},                  // ﬃ
      {cp(0x0390), cp(0x03B9) + cp(0x0308) + cp(0x0301)},  // three code points
      {cp(0x10400), cp(0x10428)},           // beyond the BMP
      {cp(0x13F8), cp(0x13F0)},             // Cherokee folds to upper case
      {"123 -_", "123 -_"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::casefold(c.in), c.out) << c.in;
  EXPECT_EQ(text::casefold("Jo\xC3\xA3o"), text::casefold("JO\xC3\x83O"));
}

TEST(Casefold, RefusesInvalidUtf8) { EXPECT_THROW(text::casefold("\xC3"), ValueError); }

}  // namespace
}  // namespace zorvane
