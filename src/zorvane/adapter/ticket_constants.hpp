#pragma once
// The fixed waits and poll counts of the ticket automation. The Windows
// values it sends live in platform/win_constants.hpp.

#include <chrono>
#include <cstdint>

namespace zorvane::adapter::detail {

// A validated spin write: polls until value and text show the number.
inline constexpr int SPIN_CONFIRM_POLLS = 12;
inline constexpr auto SPIN_POLL_INTERVAL = std::chrono::milliseconds(50);
// WM_SETTEXT to a plain spin, sent with SMTO_ABORTIFHUNG.
inline constexpr std::uint32_t SETTEXT_TIMEOUT_MS = 200;

// The least time between the price write and the click of a limit or stop
// order.
inline constexpr auto PRICE_TO_CLICK = std::chrono::milliseconds(120);
// Between the posted press and release of a click.
inline constexpr auto PRESS_TO_RELEASE = std::chrono::milliseconds(5);
// The failure of a click's release post, after its press was posted.
inline constexpr const char* RELEASE_NOT_POSTED = "Falha ao enviar clique (up) ao Profit";
// After SW_RESTORE, before the window is checked again.
inline constexpr auto RESTORE_WAIT = std::chrono::milliseconds(150);

// How long the next write into a terminal's ticket waits for the effect of
// the click posted before it (80 polls 50 ms apart: about 4 s).
inline constexpr int CLICK_EFFECT_POLLS = 80;
inline constexpr auto CLICK_EFFECT_POLL_INTERVAL = std::chrono::milliseconds(50);

}  // namespace zorvane::adapter::detail
