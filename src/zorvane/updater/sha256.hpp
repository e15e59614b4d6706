#pragma once

#include <filesystem>
#include <string>

namespace zorvane {

// SHA-256 of the whole file as lower-case hexadecimal, read in chunks.
// Throws OsError when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace zorvane
