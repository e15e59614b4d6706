#pragma once
// ZIP archives for the package tests, written with libzip; and archives whose
// central directory declares other sizes than their members hold, which no
// honest writer makes.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvane::testing_update {

namespace fs = std::filesystem;

struct ZipMember {
  std::string name;
  std::string content;
  enum class Kind { file, directory, symlink } kind = Kind::file;
};

inline void make_zip(const fs::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr) << "zip_open " << error;
  for (const auto& m : members) {
    if (m.kind == ZipMember::Kind::directory) {
      ASSERT_GE(zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << m.name;
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, m.content.data(), m.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << m.name << ": " << zip_strerror(za);
    if (m.kind == ZipMember::Kind::symlink) {
      ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 0120777u << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Rewrites the uncompressed size that the local header and the central
// directory declare for every member (a ZIP64-free archive).
inline void declare_sizes(const fs::path& path, std::uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
  }
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const struct {
    const char* signature;
    std::size_t size_at;
  } records[] = {{"PK\x03\x04", 22}, {"PK\x01\x02", 24}};
  for (const auto& r : records) {
    for (auto at = bytes.find(r.signature); at != std::string::npos; at = bytes.find(r.signature, at + 4))
      put32(at + r.size_at, size);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zorvane::testing_update
