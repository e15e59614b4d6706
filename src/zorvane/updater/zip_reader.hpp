#pragma once
// Reading ZIP archives (libzip). Member names are given as stored, in UTF-8;
// deciding where a member may be written is the caller's business.

#include <cstdint>
#include <filesystem>
#include <string>

struct zip;

namespace zorvane {

class ZipReader {
 public:
  // Throws RuntimeError when the file is not a readable ZIP archive.
  explicit ZipReader(const std::filesystem::path& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  std::uint64_t size() const;
  std::string name(std::uint64_t index) const;
  // The member's size once extracted, as the archive declares it.
  std::uint64_t extracted_size(std::uint64_t index) const;
  // Writes the member's content to target (created or emptied), in chunks.
  // Throws RuntimeError for a damaged member, or one holding more bytes than
  // it declares (libzip does not check that), OsError when target cannot be
  // written.
  void extract_to(std::uint64_t index, const std::filesystem::path& target) const;

 private:
  ::zip* archive_;
};

}  // namespace zorvane
