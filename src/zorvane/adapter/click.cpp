#include "zorvane/adapter/click.hpp"

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/adapter/scopes.hpp"
#include "zorvane/adapter/ticket_constants.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane::adapter {

std::int64_t detail::click_lparam(std::int64_t x, std::int64_t y) {
  return static_cast<std::int64_t>(((static_cast<std::uint64_t>(y) & 0xFFFFu) << 16) |
                                   (static_cast<std::uint64_t>(x) & 0xFFFFu));
}

void _post_button_click(std::uint64_t parent_hwnd, std::int64_t center_x, std::int64_t center_y) {
  platform::WinApi& api = platform::api();
  if (parent_hwnd == 0 || api.is_window(parent_hwnd) == 0)
    throw RuntimeError("Janela da boleta indisponível para envio");
  _dpi_unaware_thread([&] {
    // The centre comes from the terminal's memory: only a point inside the
    // window survives being packed into 16 bits as the same point.
    platform::Rect rect;
    if (api.get_window_rect(parent_hwnd, &rect) == 0) throw RuntimeError("Janela da boleta indisponível para envio");
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
    if (center_x < 0 || center_y < 0 || center_x >= width || center_y >= height)
      throw RuntimeError("Botão fora da janela da boleta; nada foi enviado");
    const std::int64_t lparam = detail::click_lparam(center_x, center_y);
    if (api.post_message_w(parent_hwnd, platform::win::WM_LBUTTONDOWN, 1, lparam) == 0)
      throw RuntimeError("Falha ao enviar clique (down) ao Profit");
    api.sleep(detail::PRESS_TO_RELEASE);
    if (api.post_message_w(parent_hwnd, platform::win::WM_LBUTTONUP, 0, lparam) == 0)
      throw RuntimeError(detail::RELEASE_NOT_POSTED);
  });
}

}  // namespace zorvane::adapter
