#pragma once
// UTF-8 and UTF-16 for the simulated terminal: scenario files and tests
// speak UTF-8, the terminal's memory holds UTF-16. Invalid input becomes
// U+FFFD rather than an error: the simulation is never fed untrusted text.

#include <string>
#include <string_view>

namespace platform::sim {

std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);
// ASCII only (names, numbers): a plain widening.
inline std::u16string ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }
// A spin's display form: thousands with ".", two decimals after "," when
// the increment is fractional.
std::u16string brazilian_spin_text(double value, double increment);

}  // namespace platform::sim
