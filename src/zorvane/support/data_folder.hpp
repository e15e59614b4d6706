#pragma once

#include <filesystem>

namespace zorvane {

// The per-user data folder: "ZorvanePrototype" under the folder named by
// LOCALAPPDATA, or under the home folder when that variable is not set. An
// empty LOCALAPPDATA gives a path relative to the current folder.
std::filesystem::path data_folder();

}  // namespace zorvane
