#pragma once

#include <filesystem>

namespace platform {

// The running executable's file, absolute, with symbolic links resolved (a
// program started through a link gets the link's target). Throws std::system_error
// when the system does not tell.
std::filesystem::path executable_path();

}  // namespace platform
