#pragma once
// The HTTPS client of the update manager (libcurl). Certificates and host
// names are always verified. Every address fetched, the first one and each
// redirect target, must be https. Plain http to a loopback host is accepted
// only by the client built for the test programs (VELTRANO_LOOPBACK_HTTP),
// where their local server listens; the program's own client refuses every
// plain http address. Each program links one of the two builds.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvane/support/json_text.hpp"

namespace zorvane::https {

struct Options {
  // Applies to connecting and to each wait for data, not to the whole transfer.
  std::chrono::milliseconds timeout{8000};
  // Certificate authorities to trust instead of the system's trust store.
  std::filesystem::path ca_file;
};

// True for an https URL; in the test programs' build, also for an http URL
// whose host is a loopback address.
bool is_allowed_url(std::string_view url);

namespace detail {
// The rule of is_allowed_url with the loopback allowance given.
bool is_allowed_url(std::string_view url, bool loopback_http);
// libcurl's TLS options (CURLOPT_SSL_OPTIONS) for its TLS library, named as
// curl_version_info gives it: the system's certificate store when asked;
// with Windows' own TLS (Schannel), revocation checked best-effort, since
// an antivirus scanning TLS or a closed network keeps the revocation
// servers out of reach (a certificate found revoked is still refused).
long ssl_options(std::string_view tls_library, bool system_store);
// The TLS library libcurl runs on, as curl_version_info names it
// ("Schannel", "OpenSSL/3.0.15", ...).
std::string tls_library();
}  // namespace detail

// GET with "Accept: application/json"; the body decoded as UTF-8 and parsed.
// Throws ValueError for a refused address or a body that is not JSON,
// RuntimeError for a refused redirect, OsError for a transfer failure or an
// HTTP error status, TimeoutError when the server stops answering.
json::Value get_json(const std::string& url, const Options& options);

// GET whose body is streamed to dest in chunks. dest is created (or emptied)
// only once a successful answer has arrived; a transfer that fails later
// leaves the partial file. Throws as get_json does.
void download(const std::string& url, const std::filesystem::path& dest, const Options& options);

}  // namespace zorvane::https
