#pragma once
// Puts one number into one numeric field (spin editor) of a terminal and
// returns only once the terminal holds it. Validated fields get the number
// one increment below and an Up-arrow key, so the terminal's own control
// steps to the number and runs its change handling; the call then polls
// until value and display text both show it. Plain fields get the number in
// memory and as window text, and are read back once. The only place that
// writes into a terminal's memory.

#include <array>
#include <string>
#include <string_view>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::adapter {

// Every failure is a RuntimeError (messages in the .cpp); the fields written
// so far keep what the terminal made of them. A target the memory reader
// would refuse (address below 65536, value offset 0, address and offset
// wrapping past 2^64) is refused before any system call.
void _write_spin_value(platform::Pid pid, const vcl::SpinTarget& spin, double value);

namespace detail {

inline constexpr std::array<std::string_view, 5> VALIDATED_SPIN_NAMES{"edtQtdBoleta", "edtPrice", "edtStop",
                                                                      "PrecoEdit", "PrecoStopEdit"};

// |a - b| <= max(1e-9 * max(|a|, |b|), 1e-6); NaN matches nothing.
bool values_match(double a, double b);
// The terminal's display text read as a number ("5.150,50" is 5150.5); NaN
// when it is not one.
double displayed_number(std::string_view text);
// ".10g" with "," for ".": 5150.5 -> "5150,5", 5.0 -> "5".
std::string plain_spin_text(double value);

}  // namespace detail

}  // namespace zorvane::adapter
