#include "zorvane/updater/sha256.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/crypto.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace zorvane {

std::string sha256_file_hex(const std::filesystem::path& path) {
  const std::string name = file_io::path_text(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OsError("Não foi possível ler " + name + ": " + std::strerror(errno ? errno : EIO), errno);

  platform::Sha256::Digest digest;
  try {
    platform::Sha256 hash;
    std::vector<char> buffer(65536);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (const auto n = in.gcount(); n > 0) hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    if (in.bad()) throw OsError("Falha ao ler " + name, EIO);
    digest = hash.finish();
  } catch (const Error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw RuntimeError(e.what());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

}  // namespace zorvane
