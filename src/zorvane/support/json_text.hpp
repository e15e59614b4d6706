#pragma once
// Byte-exact JSON text for the files the program keeps. The layout is that of
// Python's json.dumps(indent=2): one member or element per line, "key": value,
// [] and {} for empty containers, floats in their shortest round-trip form
// with ".0" on whole values. Line breaks are CR LF, the Windows text-file
// convention the files have always been written with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvane::json {

using Value = nlohmann::ordered_json;

enum class NonAscii {
  keep,    // written as UTF-8
  escape,  // written as \uXXXX with lower-case digits (surrogate pairs beyond the BMP)
};

// The document as text, lines separated by CR LF, without a final line break.
// Throws ValueError for a non-finite float or a string that is not UTF-8.
std::string dump(const Value& document, NonAscii non_ascii);

// Reads a whole JSON file. A missing or unreadable file is an OsError; a
// byte-order mark, text that is not UTF-8 or not JSON is a ValueError. Both
// LF and CR LF line breaks are accepted.
Value read_file(const std::filesystem::path& path);

// Parses JSON text with the rules of read_file.
Value parse(std::string_view text);

// A JSON number as Python's str() writes it: integers in plain digits,
// floats in their shortest round-trip form (2.5, 3.0, 1e-05). None for any
// other value.
std::optional<std::string> number_text(const Value& value);

}  // namespace zorvane::json
