#include "zorvane/support/json_text.hpp"

#include <gtest/gtest.h>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane {
namespace {

TEST(PythonFloatRepr, ShortestRoundTripInPythonForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},       {0.00001, "1e-05"},   {0.0001, "0.0001"},   {128500.0, "128500.0"},
      {-0.0, "-0.0"},     {1e16, "1e+16"},      {1e15, "1000000000000000.0"}, {123.456, "123.456"},
      {1.5e-7, "1.5e-07"}, {2.5e100, "2.5e+100"}, {5000.0000005, "5000.0000005"}, {-3.25, "-3.25"},
      {0.3, "0.3"},       {1.0 / 3.0, "0.3333333333333333"}, {1e22, "1e+22"}, {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::python_float_repr(c.value), c.text) << c.text;
}

TEST(JsonDump, LayoutAndEscapesMatchTheStoredFiles) {
  json::Value doc = json::Value::parse(R"({"a": [], "b": {}, "c": [1, 2.0, "x"], "d": {"e": null, "f": true}})");
  EXPECT_EQ(json::dump(doc, json::NonAscii::keep),
            "{\r\n  \"a\": [],\r\n  \"b\": {},\r\n  \"c\": [\r\n    1,\r\n    2.0,\r\n    \"x\"\r\n  ],\r\n"
            "  \"d\": {\r\n    \"e\": null,\r\n    \"f\": true\r\n  }\r\n}");
  EXPECT_EQ(json::dump(json::Value::array(), json::NonAscii::escape), "[]");
}

TEST(JsonDump, StringEscapesByMode) {
  const std::string s = "a\"\\\n\r\t\b\f\x01\x7f" "\xC3\xA7" "\xF0\x9F\x98\x80";
  EXPECT_EQ(json::dump(json::Value(s), json::NonAscii::keep),
            "\"a\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\xC3\xA7\xF0\x9F\x98\x80\"");
  EXPECT_EQ(json::dump(json::Value(s), json::NonAscii::escape),
            "\"a\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u007f\\u00e7\\ud83d\\ude00\"");
}

TEST(JsonDump, RefusesWhatCannotBeStored) {
  EXPECT_THROW(json::dump(json::Value(std::nan("")), json::NonAscii::keep), ValueError);
  EXPECT_THROW(json::dump(json::Value(std::string("\xFF")), json::NonAscii::keep), ValueError);
}

TEST(JsonParse, RefusesByteOrderMarkInvalidUtf8AndNonJson) {
  const char* bad[] = {"\xEF\xBB\xBF[]", "[\"\xC3\"]", "", "{", "[1,]", "\xFF"};
  for (const char* text : bad) EXPECT_THROW(json::parse(text), ValueError) << text;
  EXPECT_EQ(json::parse("[\r\n  1\r\n]"), json::Value::array({1}));
}

// The parser underneath stops at a NUL byte as at the end of a C string.
TEST(JsonParse, TextAfterANulByteIsRefusedLikeAnyTrailingText) {
  using namespace std::string_literals;
  const std::string bad[] = {"{}\0"s, "{}\0junk"s, "[1]\0]"s, "{}\r\n\0"s, "\0{}"s, "[1,\0 2]"s, "[\"a\0b\"]"s};
  for (const auto& text : bad) EXPECT_THROW(json::parse(text), ValueError) << testing::PrintToString(text);
  EXPECT_EQ(json::parse("[\"a\\u0000b\"]"), json::Value::array({"a\0b"s})) << "an escaped NUL is text";
}

// The parser quotes the bytes it stopped at and may cut a character in two;
// the refusal reaches the page and the logs, which take only whole UTF-8.
TEST(JsonParse, RefusalMessageIsWholeUtf8Text) {
  const char* bad[] = {"n\xC3\xA3o \xC3\xA9 JSON", "[\"a\", \xC3\xA7\xC3\xA3o]", "{\"x\": \xE2\x82\xAC}", "\xF0\x9F\x98\x80"};
  for (const char* text : bad) {
    try {
      json::parse(text);
      ADD_FAILURE() << text << ": parsed";
    } catch (const ValueError& e) {
      const std::string message = e.what();
      EXPECT_EQ(utf8::first_invalid_byte(message), std::nullopt) << message;
      EXPECT_NE(message.find("syntax error"), std::string::npos) << "still the parser's own message: " << message;
    }
  }
}

}  // namespace
}  // namespace zorvane
