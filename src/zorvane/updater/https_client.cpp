#include "zorvane/updater/https_client.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace zorvane::https {
namespace {

#ifdef VELTRANO_LOOPBACK_HTTP
constexpr bool kLoopbackHttp = true;
#else
constexpr bool kLoopbackHttp = false;
#endif

constexpr int kMaxRedirects = 10;
constexpr long kChunkBytes = 65536;

void ensure_curl_initialised() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw OsError(std::string("Falha ao iniciar o cliente HTTPS: ") + curl_easy_strerror(rc), rc);
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  CurlString owned(value);
  return std::string(value);
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(std::move(host));
  if (host == "localhost" || host == "[::1]") return true;
  // Dotted IPv4 in 127.0.0.0/8 (curl normalises other IPv4 spellings to this form).
  unsigned octets[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &octets[0], &octets[1], &octets[2], &octets[3], &tail) != 4)
    return false;
  for (unsigned o : octets)
    if (o > 255) return false;
  return octets[0] == 127;
}

// The state one transfer shares with libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  std::chrono::milliseconds timeout{};
  std::chrono::steady_clock::time_point last_activity{};
  bool connected = false;
  bool timed_out = false;
  // Receives the body of a successful (2xx) answer; returns false on a write failure.
  std::function<bool(const char*, std::size_t)> on_body;

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = std::chrono::steady_clock::now();
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = std::chrono::steady_clock::now();
  const std::size_t n = size * count;
  const long code = t->status();
  if (code < 200 || code >= 300) return n;  // the body of a redirect or an error is not kept
  if (!t->on_body(data, n)) return 0;       // makes libcurl stop with CURLE_WRITE_ERROR
  return n;
}

// Enforces the time-out on each wait for data: libcurl's own low-speed limit
// counts whole seconds only, and the tests need shorter waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (!t->connected) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) return 0;  // still connecting: the connect time-out applies
    t->connected = true;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity >= t->timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto tenths = (ms.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10) text += "," + std::to_string(tenths % 10);
  return text;
}

void require_allowed(const std::string& url, bool redirect) {
  if (is_allowed_url(url)) return;
  if (redirect) throw RuntimeError("Redirecionamento recusado para endereço não seguro: " + url);
  throw ValueError("Endereço recusado (apenas https é aceito): " + url);
}

// Runs a GET and follows redirects by hand, so that each target can be
// checked before it is contacted. on_body sees only the final 2xx body.
void perform_get(const std::string& first_url, const Options& options, bool accept_json,
                 std::function<bool(const char*, std::size_t)> on_body) {
  ensure_curl_initialised();
  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    require_allowed(url, hop > 0);
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw OsError("Falha ao iniciar o cliente HTTPS.");
    CURL* h = handle.get();
    Transfer transfer;
    transfer.handle = h;
    transfer.timeout = options.timeout;
    transfer.on_body = on_body;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (accept_json) headers.reset(curl_slist_append(nullptr, "Accept: application/json"));

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
      const std::string ca_text = file_io::path_text(options.ca_file);
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_text.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
#ifdef _WIN32
    const bool system_store = options.ca_file.empty();
#else
    const bool system_store = false;
#endif
    const long ssl = detail::ssl_options(detail::tls_library(), system_store);
    if (ssl != 0) curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, ssl);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkBytes);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.timed_out || rc == CURLE_OPERATION_TIMEDOUT) {
      throw TimeoutError("Tempo esgotado aguardando o servidor (" + seconds_text(options.timeout) + " s): " + url,
                         rc);
    }
    if (rc != CURLE_OK) {
      const std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);
      throw OsError("Falha na conexão com o servidor: " + detail, rc);
    }
    const long code = transfer.status();
    if (code >= 300 && code < 400) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!location) throw OsError("O servidor respondeu com redirecionamento HTTP " + std::to_string(code) + " sem destino.");
      if (hop >= kMaxRedirects) throw OsError("Redirecionamentos demais a partir de " + first_url);
      url = location;
      continue;
    }
    if (code < 200 || code >= 300) throw OsError("O servidor respondeu com erro HTTP " + std::to_string(code) + ".");
    return;
  }
}

}  // namespace

bool is_allowed_url(std::string_view url) { return detail::is_allowed_url(url, kLoopbackHttp); }

std::string detail::tls_library() {
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  return version != nullptr && version->ssl_version != nullptr ? version->ssl_version : "";
}

long detail::ssl_options(std::string_view tls_library, bool system_store) {
  long options = system_store ? static_cast<long>(CURLSSLOPT_NATIVE_CA) : 0L;
  if (tls_library.find("Schannel") != std::string_view::npos) options |= static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT);
  return options;
}

bool detail::is_allowed_url(std::string_view url, bool loopback_http) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  const std::string s = ascii_lower(*scheme);
  return s == "https" || (loopback_http && s == "http" && is_loopback_host(*host));
}

json::Value get_json(const std::string& url, const Options& options) {
  std::string body;
  perform_get(url, options, true, [&body](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  });
  return json::parse(body);
}

void download(const std::string& url, const std::filesystem::path& dest, const Options& options) {
  struct Closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file;
  int write_errno = 0;
  auto open_dest = [&]() -> bool {
    if (file) return true;
    errno = 0;
#ifdef _WIN32
    file.reset(_wfopen(dest.c_str(), L"wb"));
#else
    file.reset(std::fopen(dest.c_str(), "wb"));
#endif
    if (!file) write_errno = errno ? errno : EIO;
    return static_cast<bool>(file);
  };
  try {
    perform_get(url, options, false, [&](const char* data, std::size_t n) {
      if (!open_dest()) return false;
      if (std::fwrite(data, 1, n, file.get()) != n) {
        write_errno = errno ? errno : EIO;
        return false;
      }
      return true;
    });
  } catch (const OsError& e) {
    if (write_errno != 0) {
      throw OsError("Falha ao gravar " + file_io::path_text(dest) + ": " + std::strerror(write_errno), write_errno);
    }
    throw;
  }
  // An empty body still creates (or empties) the destination.
  if (!open_dest() || std::fclose(file.release()) != 0) {
    const int code = write_errno ? write_errno : (errno ? errno : EIO);
    throw OsError("Falha ao gravar " + file_io::path_text(dest) + ": " + std::strerror(code), code);
  }
}

}  // namespace zorvane::https
