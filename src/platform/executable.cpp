#include "platform/executable.hpp"

#ifndef _WIN32

#include <system_error>


namespace platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  const auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "Não foi possível localizar o executável");
  return path;
}

}  // namespace platform

#endif
