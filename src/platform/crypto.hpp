#pragma once
// SHA-256 and Base64, for the update manager's package check and the
// page's logo. Off Windows they are OpenSSL's libcrypto; on Windows the
// system's own (BCrypt and CryptBinaryToString), since Windows ships both
// and Debian packages no mingw build of OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// An incremental SHA-256. Throws std::runtime_error when the system's
// hashing fails.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything added; the hash cannot be updated afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64(std::string_view bytes);

}  // namespace platform
