#pragma once
// How loosely typed JSON values are read, from the web page's edits and
// from the saved profiles of config.json: the truth of a value and its text,
// by the rules both have always been read with.

#include <string>
#include <string_view>

#include "zorvane/support/json_text.hpp"

namespace app::session {

// False for null, false, zero and an empty string, array or object.
bool truthy(const zorvane::json::Value& value);

// A string as it stands; an integer as its digits; any other number in its
// shortest form; true and false as "True" and "False"; null as "None"; an
// array or object as its compact JSON text.
std::string text_form(const zorvane::json::Value& value);

// "" for a false-like value, else text_form.
std::string text_or_empty(const zorvane::json::Value& value);

// A member of an object ("" when absent or false-like), as text.
std::string member_text(const zorvane::json::Value& object, const char* key);

// A name as names are compared: trimmed, then fully case-folded.
std::string folded_name(std::string_view text);

}  // namespace app::session
