#pragma once
// A terminal button clicked without the mouse: a left press and release
// posted to the window that holds the button, at its centre in that window's
// client coordinates (the terminal's DPI-unaware space), from inside the
// DPI-unaware scope. Not confirmed here: callers confirm the effect in the
// terminal's memory.

#include <cstdint>

namespace zorvane::adapter {

// Throws RuntimeError: "Janela da boleta indisponível para envio" (nothing
// posted), "Botão fora da janela da boleta; nada foi enviado" (the centre
// does not lie inside the window's rectangle; nothing posted), "Falha ao
// enviar clique (down) ao Profit" (nothing posted), "Falha ao enviar clique
// (up) ao Profit" (the press was posted).
void _post_button_click(std::uint64_t parent_hwnd, std::int64_t center_x, std::int64_t center_y);

namespace detail {
// ((y & 0xFFFF) << 16) | (x & 0xFFFF): each coordinate in 16-bit two's
// complement.
std::int64_t click_lparam(std::int64_t x, std::int64_t y);
}  // namespace detail

}  // namespace zorvane::adapter
