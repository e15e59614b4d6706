#pragma once
// Texts as the page shows them, where the program's own words are not the
// user's: a JSON reader's failure (the parser's English, or the wording of
// the files' format checks) becomes Portuguese with the position kept.

#include <string>

namespace ui_web {

// `message` with any JSON reading failure in it put in Portuguese; any
// other text unchanged.
std::string portuguese_parse_errors(const std::string& message);

}  // namespace ui_web
