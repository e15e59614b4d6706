#include "zorvane/support/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "zorvane/support/errors.hpp"

namespace zorvane::file_io {
namespace {

[[noreturn]] void throw_os(const std::string& what, const std::filesystem::path& path, int code) {
  throw OsError(system_error_head(code) + ": '" + path_text(path) + "' (" + what + ")", code);
}

[[noreturn]] void throw_os(const std::string& what, const std::filesystem::path& path, const std::error_code& ec) {
  throw OsError(system_error_head(ec) + ": '" + path_text(path) + "' (" + what + ")", ec.value());
}

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::FILE* open_file(const std::filesystem::path& path, bool for_write) {
#ifdef _WIN32
  return _wfopen(path.c_str(), for_write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), for_write ? "wb" : "rb");
#endif
}

int sync_file(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f));
#else
  return ::fsync(fileno(f));
#endif
}

ReplaceHook& replace_hook() {
  static ReplaceHook hook;
  return hook;
}

}  // namespace

std::string system_error_head(int errno_code) {
  return "[Errno " + std::to_string(errno_code) + "] " + std::strerror(errno_code);
}

std::string system_error_head(const std::error_code& ec) {
#ifdef _WIN32
  // There the system category holds Windows' own codes, not the C library's.
  if (ec.category() == std::system_category())
    return "[WinError " + std::to_string(ec.value()) + "] " + ec.message();
#endif
  return "[Errno " + std::to_string(ec.value()) + "] " + ec.message();
}

void set_replace_hook(ReplaceHook hook) { replace_hook() = std::move(hook); }

std::string read_bytes(const std::filesystem::path& path) {
  errno = 0;
  UniqueFile f(open_file(path, false));
  if (!f) throw_os("leitura", path, errno ? errno : EIO);
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  if (std::ferror(f.get())) throw_os("leitura", path, EIO);
  return data;
}

void replace_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                        std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw_os("criação da pasta", target.parent_path(), ec);
  }
  {
    errno = 0;
    UniqueFile f(open_file(temp, true));
    if (!f) throw_os("escrita", temp, errno ? errno : EIO);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    const bool flushed = written && std::fflush(f.get()) == 0 && sync_file(f.get()) == 0;
    const int code = errno ? errno : EIO;
    if (!flushed) {
      f.reset();
      std::filesystem::remove(temp, ec);
      throw_os("escrita", temp, code);
    }
    if (std::fclose(f.release()) != 0) {
      const int close_code = errno ? errno : EIO;
      std::filesystem::remove(temp, ec);
      throw_os("escrita", temp, close_code);
    }
  }
  if (replace_hook()) replace_hook()(target, temp);
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw_os("substituição", target, ec);
  }
}

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zorvane::file_io
