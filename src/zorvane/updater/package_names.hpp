#pragma once
// Names of what a download leaves in the download folder: the package file
// and the extraction folder. Both stay directly inside that folder.

#include <string>
#include <string_view>
#include <vector>

namespace zorvane::updater {

// The name a package is stored under, taken from its URL.
std::string package_file_name(std::string_view url, std::string_view latest_version);
// The extraction folder's name for a version ("v" + version, made safe).
std::string extraction_folder_name(std::string_view latest_version);

// The pieces of a path split at "/" and at "\", empty pieces included.
std::vector<std::string_view> split_path_pieces(std::string_view text);

}  // namespace zorvane::updater
