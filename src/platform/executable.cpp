#include "platform/executable.hpp"

#ifndef _WIN32

#include <system_error>

#include "zorvane/support/errors.hpp"

namespace platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  const auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) throw zorvane::OsError("Não foi possível localizar o executável: " + ec.message(), ec.value());
  return path;
}

}  // namespace platform

#endif
