#pragma once
// Text helpers with the meanings our files and messages rely on.

#include <string>
#include <string_view>

namespace zorvane::text {

// Removes leading and trailing Unicode white space (the characters Python's
// str.strip() removes: bidirectional class WS, B or S, or category Zs).
// Input must be valid UTF-8.
std::string trim(std::string_view utf8_text);

// Unicode full case folding (CaseFolding.txt statuses C and F): texts that
// differ only in letter case fold equal, and U+00DF folds to "ss".
std::string casefold(std::string_view utf8_text);

// The shortest text that reads back to the same double, in Python's repr
// form: 0.1 -> "0.1", 0.00001 -> "1e-05", 128500.0 -> "128500.0",
// 1e16 -> "1e+16"; "inf", "-inf", "nan" for the non-finite values.
std::string python_float_repr(double value);

}  // namespace zorvane::text
