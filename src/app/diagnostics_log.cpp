#include "app/diagnostics_log.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

#include "app/paths.hpp"

namespace app {

std::string local_time_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

void append_diagnostics_line(const std::filesystem::path& link_path, std::string_view file_name,
                             std::string_view message) noexcept {
#ifdef _WIN32
  constexpr std::string_view line_break = "\r\n";
#else
  constexpr std::string_view line_break = "\n";
#endif
  try {
    const std::filesystem::path folder = diagnostics_folder(link_path);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    std::ofstream out(folder / std::filesystem::path(std::u8string(file_name.begin(), file_name.end())),
                      std::ios::binary | std::ios::app);
    if (!out) return;
    std::string line = local_time_text();
    line += ' ';
    line += message;
    line += line_break;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // The log is best effort: a full disk or a lost permission loses the line.
  }
}

}  // namespace app
