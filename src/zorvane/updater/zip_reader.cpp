#include "zorvane/updater/zip_reader.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace zorvane {
namespace {

using file_io::path_text;

[[noreturn]] void throw_zip(const std::string& what, zip_error_t* error) {
  throw RuntimeError("Arquivo ZIP ilegível (" + what + "): " + zip_error_strerror(error));
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& archive) : archive_(nullptr) {
  int code = 0;
  // libzip takes the name as UTF-8 on Windows as well.
  archive_ = zip_open(path_text(archive).c_str(), ZIP_RDONLY, &code);
  if (!archive_) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw RuntimeError("Arquivo ZIP ilegível: " + message);
  }
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::size() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string ZipReader::name(std::uint64_t index) const {
  const char* n = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (!n) throw_zip("nome do item", zip_get_error(archive_));
  return n;
}

std::uint64_t ZipReader::extracted_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) throw_zip(name(index), zip_get_error(archive_));
  if (!(st.valid & ZIP_STAT_SIZE)) throw RuntimeError("Arquivo ZIP ilegível (" + name(index) + "): tamanho desconhecido");
  return st.size;
}

void ZipReader::extract_to(std::uint64_t index, const std::filesystem::path& target) const {
  const std::uint64_t declared = extracted_size(index);
  struct ZipFileCloser {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive_, index, 0));
  if (!member) throw_zip(name(index), zip_get_error(archive_));

  struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  errno = 0;
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> out(_wfopen(target.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
#endif
  auto fail_write = [&](int code) {
    throw OsError("Falha ao gravar " + path_text(target) + ": " + std::strerror(code), code);
  };
  if (!out) fail_write(errno ? errno : EIO);

  std::vector<char> buffer(65536);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
    if (n < 0) throw_zip(name(index), zip_file_get_error(member.get()));
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    if (written > declared)
      throw RuntimeError("Arquivo ZIP inválido (" + name(index) + " maior que o tamanho declarado).");
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
      fail_write(errno ? errno : EIO);
  }
  if (std::fclose(out.release()) != 0) fail_write(errno ? errno : EIO);
}

}  // namespace zorvane
