#include "zorvane/support/json_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane::json {
namespace {

constexpr const char* kNewline = "\r\n";

// unit is a UTF-16 code unit: always four hexadecimal digits.
void append_u_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

void write_string(std::string& out, const std::string& s, NonAscii non_ascii) {
  out.push_back('"');
  for (char32_t cp : utf8::decode(s)) {
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20) {
      append_u_escape(out, cp);
    } else if (cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (non_ascii == NonAscii::keep) {
      utf8::append(out, cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, cp);  // DEL included, as Python's ASCII escaping does
    } else {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Value& v, NonAscii non_ascii, int depth) {
  const auto indent = [&](int level) {
    out += kNewline;
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) throw ValueError("Out of range float values are not JSON compliant");
      out += text::python_float_repr(d);
      return;
    }
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>(), non_ascii); return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        write_value(out, element, non_ascii, depth + 1);
      }
      indent(depth);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        write_string(out, key, non_ascii);
        out += ": ";
        write_value(out, member, non_ascii, depth + 1);
      }
      indent(depth);
      out.push_back('}');
      return;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  throw ValueError("Valor JSON sem representação em texto");
}

}  // namespace

std::string dump(const Value& document, NonAscii non_ascii) {
  std::string out;
  write_value(out, document, non_ascii, 0);
  return out;
}

Value parse(std::string_view text) {
  // The parser would skip a byte-order mark on its own; our files never have
  // one, and one means the file was not written by us.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  if (const auto bad = utf8::first_invalid_byte(text)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned>(static_cast<unsigned char>(text[*bad])), *bad);
    throw ValueError(buf);
  }
  Value value;
  try {
    value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    // The parser's message quotes the bytes it stopped at, which may cut a
    // character in two; the message is shown and logged as text.
    throw ValueError(utf8::with_replacements(e.what()));
  }
  // The parser takes a NUL byte between tokens for the end of the input (C
  // strings), so "{}\0junk" would pass; a NUL inside a string is already
  // refused. Whatever follows the NUL is trailing text, and JSON allows none.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    throw ValueError("Extra data: NUL byte at position " + std::to_string(nul));
  return value;
}

std::optional<std::string> number_text(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float: return text::python_float_repr(value.get<double>());
    default: return std::nullopt;
  }
}

Value read_file(const std::filesystem::path& path) { return parse(file_io::read_bytes(path)); }

}  // namespace zorvane::json
