#include "app/desktop/diagnostics_log.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

#include "app/paths.hpp"

namespace app::desktop {

namespace {
#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif
}  // namespace

std::string log_time_stamp() {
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

bool append_diagnostics_line(const std::filesystem::path& link_path, std::string_view file_name,
                             std::string_view text) {
  const std::filesystem::path folder = diagnostics_folder(link_path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  std::ofstream out(folder / std::filesystem::path(std::u8string(file_name.begin(), file_name.end())),
                    std::ios::binary | std::ios::app);
  if (!out) return false;
  const std::string line = log_time_stamp() + " " + std::string(text) + std::string(LINE_END);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace app::desktop
