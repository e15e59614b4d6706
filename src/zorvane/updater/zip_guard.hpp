#pragma once
// Where the members of a downloaded ZIP package may land: inside the
// extraction folder only, under names Windows takes for files, and within a
// bound on what the package may unpack to. Every member is checked before
// anything is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zorvane/updater/zip_reader.hpp"

namespace zorvane::updater {

inline constexpr const char* ZIP_TRAVERSAL_MESSAGE = "Arquivo ZIP inválido (path traversal detectado).";
inline constexpr const char* ZIP_DEVICE_NAME_MESSAGE = "Arquivo ZIP inválido (nome reservado do Windows).";
inline constexpr const char* ZIP_WINDOWS_NAME_MESSAGE = "Arquivo ZIP inválido (nome de arquivo que o Windows não aceita).";
inline constexpr const char* ZIP_SAME_NAME_MESSAGE =
    "Arquivo ZIP inválido (nomes repetidos ou que diferem só em maiúsculas e minúsculas).";
inline constexpr const char* ZIP_TOO_MANY_MEMBERS_MESSAGE = "Arquivo ZIP inválido (mais de 10000 arquivos).";
inline constexpr const char* ZIP_TOO_LARGE_MESSAGE = "Arquivo ZIP inválido (mais de 2 GiB para extrair).";

inline constexpr std::uint64_t MAX_EXTRACTED_MEMBERS = 10'000;
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = std::uint64_t{2} << 30;

// Where a ZIP member lands, relative to the extraction folder, read as a
// Windows path; none when it would land outside (absolute, drive, "..").
std::optional<std::filesystem::path> zip_member_relative_path(std::string_view member_name);

// True for a name Windows opens as a device whatever folder it is in: CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (and the superscript digits ¹²³ Windows
// also counts), in any letter case, with any extension or trailing blanks.
bool is_windows_device_name(std::string_view piece);

// True for a piece Windows refuses or changes as a file name: one holding
// < > " | ? * or a control character, or ending in a dot or a blank (which
// Windows drops: "Veltrano.exe." would overwrite "Veltrano.exe"). "." and
// ".." are not pieces of a name.
bool is_refused_windows_name(std::string_view piece);

struct ExtractionTarget {
  std::uint64_t index;
  std::filesystem::path target;  // inside the extraction folder
  bool is_directory;
};

// Checks every member of the archive against folder and gives where each
// lands; two members landing on one path, letter case aside as Windows
// takes it, are refused. Throws RuntimeError with one of the messages
// above; writes nothing.
std::vector<ExtractionTarget> plan_extraction(const ZipReader& archive, const std::filesystem::path& folder);

// Writes the planned members, folders included.
void extract(const ZipReader& archive, const std::vector<ExtractionTarget>& plan);

}  // namespace zorvane::updater
