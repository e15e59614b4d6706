#include "zorvane/updater/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace zorvane {

std::string sha256_file_hex(const std::filesystem::path& path) {
  const std::string name = file_io::path_text(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OsError("Não foi possível ler " + name + ": " + std::strerror(errno ? errno : EIO), errno);

  struct CtxDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw RuntimeError("Falha ao iniciar o cálculo de SHA-256.");

  std::vector<char> buffer(65536);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
      throw RuntimeError("Falha no cálculo de SHA-256.");
  }
  if (in.bad()) throw OsError("Falha ao ler " + name, EIO);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw RuntimeError("Falha no cálculo de SHA-256.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace zorvane
