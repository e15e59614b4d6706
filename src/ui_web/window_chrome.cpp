#include "ui_web/window_chrome.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

#include "app/paths.hpp"
#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/support/utf16.hpp"

namespace ui_web {

void _apply_native_window_chrome(const std::string& title, bool dark_titlebar, bool maximize,
                                 const std::filesystem::path& icon) {
  namespace win = platform::win;
  platform::WinApi& api = platform::api();
  const platform::Hwnd window = api.find_window_w(std::nullopt, zorvane::utf16::from_utf8(title));
  if (window == 0) return;

  const std::int32_t dark = dark_titlebar ? 1 : 0;
  // E_NOTIMPL: dwmapi or its function cannot be loaded; the later steps are
  // skipped too. Any other result is ignored.
  if (api.dwm_set_window_attribute(window, win::DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark) == win::E_NOTIMPL) {
    return;
  }

  std::error_code ec;
  if (std::filesystem::is_regular_file(icon, ec)) {
    const std::u16string path = icon.u16string();
    for (const auto& [kind, size] : {std::pair{win::ICON_BIG, 32}, std::pair{win::ICON_SMALL, 16}}) {
      const platform::Handle handle = api.load_image_w(path, win::IMAGE_ICON, size, size, win::LR_LOADFROMFILE);
      if (handle != 0) api.send_message_w(window, win::WM_SETICON, kind, static_cast<std::int64_t>(handle));
    }
  }

  if (maximize) api.show_window(window, win::SW_MAXIMIZE);
}

void _apply_native_window_chrome(const std::string& title, bool dark_titlebar, bool maximize) {
  _apply_native_window_chrome(title, dark_titlebar, maximize, app::_asset_path("Veltrano.ico"));
}

}  // namespace ui_web
