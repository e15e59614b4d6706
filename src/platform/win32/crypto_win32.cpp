// The system's SHA-256 (BCrypt) and Base64 (CryptBinaryToString).
#ifdef _WIN32

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>

#include "platform/crypto.hpp"

namespace platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // The hash goes before the provider it was made with.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("Falha ao iniciar o cálculo de SHA-256.");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0)))
      throw std::runtime_error("Falha no cálculo de SHA-256.");
    bytes += chunk;
    size -= chunk;
  }
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw std::runtime_error("Falha no cálculo de SHA-256.");
  return digest;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size))
    throw std::runtime_error("Falha na codificação Base64.");
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size))
    throw std::runtime_error("Falha na codificação Base64.");
  text.resize(size);  // the size written, without the closing NUL
  return text;
}

}  // namespace platform

#endif
