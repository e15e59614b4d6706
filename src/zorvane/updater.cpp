#include "zorvane/updater.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "build_settings.hpp"
#include "zorvane/support/data_folder.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/https_client.hpp"
#include "zorvane/sha256.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/zip_reader.hpp"
#include "zorvane/version.hpp"

namespace zorvane {
namespace {

constexpr const char* kCheckFailedPrefix = "Falha ao verificar atualizações: ";
constexpr const char* kIntervalRefused = "Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0).";
constexpr const char* kCopyActive = "Pause a cópia antes de baixar ou instalar uma atualização.";
constexpr const char* kNothingToDownload = "Nenhuma atualização disponível para baixar.";
constexpr const char* kEmptyDownload = "Arquivo de atualização baixado está vazio.";
constexpr const char* kIntegrityFailed =
    "Falha de integridade (SHA-256 diferente). Download descartado por segurança.";
constexpr const char* kZipTraversal = "Arquivo ZIP inválido (path traversal detectado).";
constexpr const char* kNoServer = "servidor de atualizações não configurado.";
constexpr const char* kInstallerSwitches[] = {"/SILENT", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"};

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool is_valid_interval(std::int64_t hours) {
  return std::find(std::begin(VALID_INTERVAL_HOURS), std::end(VALID_INTERVAL_HOURS), hours) !=
         std::end(VALID_INTERVAL_HOURS);
}

// Manifest values follow the truth rules the server was written against:
// null, false, zero, "", [] and {} are false, everything else true.
bool truthy(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return false;
    case json::Value::value_t::boolean: return v.get<bool>();
    case json::Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case json::Value::value_t::number_float: return v.get<double>() != 0.0;
    case json::Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::Value::value_t::array:
    case json::Value::value_t::object: return !v.empty();
    default: return true;
  }
}

// A manifest value read as text: texts as they are, numbers in their usual
// form, true as "True", and arrays and objects as their JSON text.
std::string as_text(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string: return v.get<std::string>();
    case json::Value::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case json::Value::value_t::null: return "None";
    case json::Value::value_t::number_float: return text::python_float_repr(v.get<double>());
    default: return v.dump();
  }
}

// A decimal whole number with optional sign and surrounding blanks.
std::optional<std::int64_t> parse_whole_number(std::string_view raw) {
  const std::string s = text::trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// A number truncated toward zero; none when it has no whole-number value.
std::optional<std::int64_t> truncate_number(const json::Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// What a manifest offers, read and checked whole before any of it is taken.
struct Manifest {
  std::string latest_version;
  bool has_update = false;
  std::string notes;
  std::string download_url;
  std::string sha256;
  std::int64_t file_size = 0;
  bool mandatory = false;
};

const json::Value& member(const json::Value& object, const char* key) {
  static const json::Value null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Throws RuntimeError (not a check failure) for an answer that is not an
// object or a file_size that is a non-empty array or object, and ValueError
// (a check failure) for a file_size text that is not a whole number.
Manifest read_manifest(const json::Value& answer, const std::string& current_version) {
  if (!answer.is_object()) throw RuntimeError("Resposta do servidor de atualizações não é um objeto JSON.");
  const json::Value& size = member(answer, "file_size");
  if ((size.is_array() || size.is_object()) && !size.empty())
    throw RuntimeError("Manifesto de atualização com file_size inválido: " + size.dump());

  Manifest m;
  const json::Value& latest = member(answer, "latest_version");
  m.latest_version = truthy(latest) ? as_text(latest) : current_version;
  m.has_update = truthy(member(answer, "has_update")) || is_newer_version(m.latest_version, current_version);
  const json::Value& notes = member(answer, "notes");
  m.notes = truthy(notes) ? as_text(notes) : "";
  const json::Value& url = member(answer, "download_url");
  m.download_url = truthy(url) ? as_text(url) : "";
  const json::Value& hash = member(answer, "sha256");
  if (truthy(hash)) {
    std::string h = text::trim(as_text(hash));
    for (char& c : h)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    m.sha256 = std::move(h);
  }
  if (truthy(size)) {
    std::optional<std::int64_t> n;
    if (size.is_boolean()) n = 1;
    else if (size.is_string()) n = parse_whole_number(size.get_ref<const std::string&>());
    else n = truncate_number(size);
    if (!n) throw ValueError("Tamanho de pacote inválido no manifesto: " + size.dump());
    m.file_size = *n;
  }
  m.mandatory = truthy(member(answer, "mandatory"));
  return m;
}

// Replaces every run of characters other than ASCII letters, digits, ".",
// "_" and "-" by one "_". Works on bytes: a non-ASCII character is a run of
// bytes that are all replaced, so the result is the same as per character.
std::string safe_name(std::string_view raw) {
  std::string out;
  bool in_run = false;
  for (char c : raw) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

std::vector<std::string_view> split_path_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows compares paths without regard to case.
bool same_piece(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string x = path_text(a), y = path_text(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return ascii_lower(p) == ascii_lower(q);
         });
}

bool is_within(const std::filesystem::path& target, const std::filesystem::path& folder) {
  auto t = target.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++t) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (t == target.end() || !same_piece(*t, *f)) return false;
  }
  return true;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path_text(path.extension());
  for (char& c : ext) c = ascii_lower(c);
  return ext;
}

std::chrono::milliseconds to_millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

// Two digits of a time text at pos, or none.
std::optional<int> two_digits(std::string_view s, std::size_t pos) {
  if (pos + 2 > s.size() || s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9')
    return std::nullopt;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

}  // namespace

json::Value UpdateState::to_json() const {
  json::Value doc = json::Value::object();
  doc["current_version"] = current_version;
  doc["latest_version"] = latest_version;
  doc["has_update"] = has_update;
  doc["notes"] = notes;
  doc["download_url"] = download_url;
  doc["sha256"] = sha256;
  doc["file_size"] = file_size;
  doc["mandatory"] = mandatory;
  doc["interval_hours"] = interval_hours;
  doc["last_checked_at"] = last_checked_at;
  doc["checking"] = checking;
  doc["downloading"] = downloading;
  doc["downloaded_path"] = downloaded_path;
  doc["error"] = error;
  return doc;
}

namespace updater {

UtcTime utc_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string format_utc(UtcTime time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day ymd(day);
  const hh_mm_ss hms(seconds - day);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

// Hand-written: the standard library of our compilers has no ISO-8601 reader
// with offsets (std::chrono::parse is missing from GCC 12), and the accepted
// forms are few: YYYY-MM-DD, then optionally T or blank, HH[:MM[:SS[.f]]]
// and an offset +HH[:MM[:SS]] or +HHMM.
std::optional<UtcTime> parse_utc(std::string_view raw) {
  using namespace std::chrono;
  std::string s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  const std::string original = s;
  if (s.back() == 'Z') s = s.substr(0, s.size() - 1) + "+00:00";
  auto fail = [&]() -> ValueError { return ValueError("Data e hora inválidas: '" + original + "'"); };

  auto digits = [&](std::size_t pos, std::size_t count) -> std::optional<int> {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      value = value * 10 + (s[i] - '0');
    }
    return value;
  };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
  if (!y || !mo || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') throw fail();
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (*y < 1 || !date.ok()) throw fail();
  UtcTime result = sys_days(date);
  if (s.size() == 10) return result;

  if (s[10] != 'T' && s[10] != ' ') throw fail();
  std::size_t pos = 11;
  const auto hour = two_digits(s, pos);
  if (!hour || *hour > 23) throw fail();
  pos += 2;
  int minute = 0, second = 0;
  std::int64_t micros = 0;
  if (pos < s.size() && s[pos] == ':') {
    const auto m = two_digits(s, pos + 1);
    if (!m || *m > 59) throw fail();
    minute = *m;
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      const auto sec = two_digits(s, pos + 1);
      if (!sec || *sec > 59) throw fail();
      second = *sec;
      pos += 3;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (count < 6) micros = micros * 10 + (s[pos] - '0');
          ++pos;
          ++count;
        }
        if (count == 0) throw fail();
        for (std::size_t i = count; i < 6; ++i) micros *= 10;
      }
    }
  }
  result += hours{*hour} + minutes{minute} + seconds{second} + microseconds{micros};
  if (pos == s.size()) return result;

  if (s[pos] != '+' && s[pos] != '-') throw fail();
  const bool behind = s[pos] == '-';
  ++pos;
  const auto oh = two_digits(s, pos);
  if (!oh || *oh > 23) throw fail();
  pos += 2;
  int om = 0, os = 0;
  if (pos < s.size()) {
    const bool colon = s[pos] == ':';
    if (colon) ++pos;
    const auto m = two_digits(s, pos);
    if (!m || *m > 59) throw fail();
    om = *m;
    pos += 2;
    if (colon && pos < s.size() && s[pos] == ':') {
      const auto sec = two_digits(s, pos + 1);
      if (!sec || *sec > 59) throw fail();
      os = *sec;
      pos += 3;
    }
  }
  if (pos != s.size()) throw fail();
  const auto offset = hours{*oh} + minutes{om} + seconds{os};
  return behind ? result + offset : result - offset;
}

std::filesystem::path default_updater_path() { return data_folder() / "updater.json"; }

std::filesystem::path default_download_dir() { return data_folder() / "updates"; }

std::string configured_server_url() {
  if (const char* env = std::getenv("VELTRANO_UPDATE_URL")) return env;
  return build_settings::update_url;
}

json::Value default_http_get(const std::string& url, double timeout) {
  https::Options options;
  options.timeout = to_millis(timeout);
  return https::get_json(url, options);
}

void default_http_download(const std::string& url, const std::filesystem::path& dest, double timeout) {
  https::Options options;
  options.timeout = to_millis(timeout);
  https::download(url, dest, options);
}

std::string package_file_name(std::string_view url, std::string_view latest_version) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  std::string_view raw;
  for (const auto piece : split_path_pieces(before_query)) {
    // ".." is dropped like ".": the name must stay inside the download folder.
    if (piece.empty() || piece == "." || piece == "..") continue;
    raw = piece;
  }
  std::string fallback = "Veltrano_v";
  fallback.append(latest_version).append(".exe");
  std::string name = safe_name(raw.empty() ? std::string_view(fallback) : raw);
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

std::string extraction_folder_name(std::string_view latest_version) {
  std::string name = "v";
  name.append(latest_version);
  return safe_name(name);
}

std::optional<std::filesystem::path> zip_member_relative_path(std::string_view member_name) {
  if (!member_name.empty() && (member_name.front() == '/' || member_name.front() == '\\')) return std::nullopt;
  // A colon is a drive ("C:x") or, further on, an alternate data stream.
  if (member_name.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const auto piece : split_path_pieces(member_name)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    // Windows strips trailing dots and blanks, so "..." or ".. " would act as "." or "..".
    if (piece.find_first_not_of(". ") == std::string_view::npos) return std::nullopt;
    kept.push_back(piece);
  }
  std::filesystem::path relative;
  for (const auto piece : kept) relative /= utf8_path(piece);
  return relative;
}

}  // namespace updater

std::vector<std::uint64_t> parse_version(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  while (i < version.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      const unsigned digit = static_cast<unsigned>(version[i] - '0');
      value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                  ? std::numeric_limits<std::uint64_t>::max()
                  : value * 10 + digit;
    }
    numbers.push_back(value);
  }
  if (numbers.empty()) numbers.push_back(0);
  return numbers;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  return parse_version(current) < parse_version(latest);
}

UpdateManager::UpdateManager() : UpdateManager(Options{}) {}

UpdateManager::UpdateManager(Options options)
    : server_url_([&] {
        std::string url = options.server_url.empty() ? updater::configured_server_url() : options.server_url;
        while (!url.empty() && url.back() == '/') url.pop_back();
        return url;
      }()),
      current_version_(options.current_version.value_or(APP_VERSION)),
      storage_path_(options.storage_path.value_or(updater::default_updater_path())),
      download_dir_(options.download_dir.value_or(updater::default_download_dir())),
      http_get_(options.http_get ? std::move(options.http_get)
                                 : HttpGet([](const std::string& url) { return updater::default_http_get(url); })),
      http_download_(options.http_download ? std::move(options.http_download)
                                           : HttpDownload([](const std::string& url, const std::filesystem::path& dest) {
                                               updater::default_http_download(url, dest);
                                             })),
      launcher_(options.launcher ? std::move(options.launcher) : platform::default_launcher()),
      frozen_(options.frozen.value_or(build_settings::frozen_build)) {
  const json::Value prefs = load_prefs();
  const json::Value& interval = member(prefs, "interval_hours");
  interval_hours_ = 1;
  if (interval.is_number() && !interval.is_boolean()) {
    const double d = interval.get<double>();
    if (d == std::trunc(d) && is_valid_interval(static_cast<std::int64_t>(d))) interval_hours_ = static_cast<int>(d);
  }
  last_checked_at_ = member(prefs, "last_checked_at");
  latest_version_ = current_version_;
}

json::Value UpdateManager::load_prefs() const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(storage_path_, ec)) return json::Value::object();
  try {
    json::Value doc = json::read_file(storage_path_);
    return doc.is_object() ? doc : json::Value::object();
  } catch (const Error&) {
    return json::Value::object();
  }
}

void UpdateManager::save_prefs_locked() {
  json::Value doc = json::Value::object();
  doc["interval_hours"] = interval_hours_;
  doc["last_checked_at"] = last_checked_at_;
  std::filesystem::path temp = storage_path_;
  temp.replace_extension(".tmp");
  file_io::replace_atomically(storage_path_, temp, json::dump(doc, json::NonAscii::keep) + "\r\n");
}

UpdateState UpdateManager::state_locked() const {
  UpdateState s;
  s.current_version = current_version_;
  s.latest_version = latest_version_;
  s.has_update = has_update_;
  s.notes = notes_;
  s.download_url = download_url_;
  s.sha256 = sha256_;
  s.file_size = file_size_;
  s.mandatory = mandatory_;
  s.interval_hours = interval_hours_;
  s.last_checked_at = last_checked_at_;
  s.checking = checking_;
  s.downloading = downloading_;
  s.downloaded_path = downloaded_path_;
  s.error = error_;
  return s;
}

UpdateState UpdateManager::get_state() const {
  std::lock_guard lock(mutex_);
  return state_locked();
}

bool UpdateManager::has_update() const {
  std::lock_guard lock(mutex_);
  return has_update_;
}

bool UpdateManager::mandatory() const {
  std::lock_guard lock(mutex_);
  return mandatory_;
}

std::string UpdateManager::latest_version() const {
  std::lock_guard lock(mutex_);
  return latest_version_;
}

UpdateState UpdateManager::set_interval(const json::Value& value) {
  std::optional<std::int64_t> hours;
  if (value.is_boolean()) hours = value.get<bool>() ? 1 : 0;
  else if (value.is_number()) hours = truncate_number(value);
  else if (value.is_string()) hours = parse_whole_number(value.get_ref<const std::string&>());
  if (!hours || !is_valid_interval(*hours)) throw ValueError(kIntervalRefused);

  std::lock_guard lock(mutex_);
  interval_hours_ = static_cast<int>(*hours);
  save_prefs_locked();
  return state_locked();
}

bool UpdateManager::should_auto_check(std::optional<updater::UtcTime> now) const {
  int interval;
  json::Value last;
  {
    std::lock_guard lock(mutex_);
    interval = interval_hours_;
    last = last_checked_at_;
  }
  if (interval <= 0) return false;
  if (!truthy(last)) return true;
  const auto parsed = updater::parse_utc(last.is_string() ? last.get<std::string>() : last.dump());
  if (!parsed) return true;
  const auto reference = now.value_or(updater::utc_now());
  return reference - *parsed >= std::chrono::hours(interval);
}

UpdateState UpdateManager::check_now() {
  {
    std::lock_guard lock(mutex_);
    checking_ = true;
    error_.clear();
  }
  try {
    run_check();
  } catch (...) {
    std::lock_guard lock(mutex_);
    checking_ = false;
    throw;
  }
  std::lock_guard lock(mutex_);
  checking_ = false;
  return state_locked();
}

void UpdateManager::run_check() {
  auto record_failure = [this](const std::exception& e) {
    std::lock_guard lock(mutex_);
    error_ = std::string(kCheckFailedPrefix) + e.what();
  };
  json::Value answer;
  try {
    if (server_url_.empty()) throw ValueError(kNoServer);
    answer = http_get_(server_url_ + "/api/v1/updates/latest?current_version=" + current_version_);
  } catch (const Error& e) {
    record_failure(e);
    return;
  }
  Manifest manifest;
  try {
    manifest = read_manifest(answer, current_version_);
  } catch (const ValueError& e) {
    record_failure(e);
    return;
  }
  std::lock_guard lock(mutex_);
  latest_version_ = std::move(manifest.latest_version);
  has_update_ = manifest.has_update;
  notes_ = std::move(manifest.notes);
  download_url_ = std::move(manifest.download_url);
  sha256_ = std::move(manifest.sha256);
  file_size_ = manifest.file_size;
  mandatory_ = manifest.mandatory;
  last_checked_at_ = updater::format_utc(updater::utc_now());
  try {
    save_prefs_locked();
  } catch (const Error& e) {
    error_ = std::string(kCheckFailedPrefix) + e.what();
  }
}

UpdateState UpdateManager::download_and_prepare(bool copy_active, bool launch) {
  if (copy_active) throw RuntimeError(kCopyActive);
  std::lock_guard one_download(download_mutex_);
  // The offer is taken once, so that a check finishing meanwhile cannot mix
  // the package of one manifest with the hash of another.
  std::string download_url, sha256, latest_version;
  {
    std::lock_guard lock(mutex_);
    if (!has_update_ || download_url_.empty()) throw ValueError(kNothingToDownload);
    download_url = download_url_;
    sha256 = sha256_;
    latest_version = latest_version_;
  }
  const std::string url = download_url.front() == '/' ? server_url_ + download_url : download_url;
  std::error_code ec;
  std::filesystem::create_directories(download_dir_, ec);
  if (ec) {
    throw OsError("Não foi possível criar a pasta de atualizações " + path_text(download_dir_) + ": " + ec.message(),
                  ec.value());
  }
  const std::filesystem::path dest = download_dir_ / utf8_path(updater::package_file_name(url, latest_version));
  {
    std::lock_guard lock(mutex_);
    downloading_ = true;
    error_.clear();
  }
  try {
    http_download_(url, dest);
    prepare(dest, latest_version, sha256, launch);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    error_ = e.what();
    downloading_ = false;
    throw;
  }
  std::lock_guard lock(mutex_);
  downloading_ = false;
  return state_locked();
}

void UpdateManager::prepare(const std::filesystem::path& dest, const std::string& latest_version,
                            const std::string& sha256, bool launch) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dest, ec) || std::filesystem::file_size(dest, ec) == 0 || ec)
    throw RuntimeError(kEmptyDownload);
  if (sha256.empty() || sha256_file_hex(dest) != sha256) {
    std::filesystem::remove(dest, ec);  // a file already gone is no further failure
    throw RuntimeError(kIntegrityFailed);
  }

  if (lower_extension(dest) == ".zip") {
    const std::filesystem::path folder = download_dir_ / utf8_path(updater::extraction_folder_name(latest_version));
    std::filesystem::create_directories(folder, ec);
    if (ec) throw OsError("Não foi possível criar " + path_text(folder) + ": " + ec.message(), ec.value());
    ZipReader archive(dest);
    // Every member is placed and checked before anything is written.
    const auto base = std::filesystem::weakly_canonical(folder);
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> targets;
    for (std::uint64_t i = 0; i < archive.size(); ++i) {
      const std::string name = archive.name(i);
      const auto relative = updater::zip_member_relative_path(name);
      if (!relative) throw RuntimeError(kZipTraversal);
      // Links already inside the folder are resolved too.
      const auto target = std::filesystem::weakly_canonical(folder / *relative, ec);
      if (ec || !is_within(target, base)) throw RuntimeError(kZipTraversal);
      targets.emplace_back(i, folder / *relative);
    }
    for (const auto& [index, target] : targets) {
      const std::string name = archive.name(index);
      const bool is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
      if (is_directory) {
        std::filesystem::create_directories(target, ec);
        if (ec) throw OsError("Não foi possível criar " + path_text(target) + ": " + ec.message(), ec.value());
        continue;
      }
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec) throw OsError("Não foi possível criar " + path_text(target.parent_path()) + ": " + ec.message(), ec.value());
      // A symbolic-link member is written as a plain file holding its text; no link is created.
      archive.extract_to(index, target);
    }
    {
      std::lock_guard lock(mutex_);
      downloaded_path_ = path_text(folder);
    }
    if (launch) launcher_->open_with_shell(folder);
    return;
  }

  {
    std::lock_guard lock(mutex_);
    downloaded_path_ = path_text(dest);
  }
  if (!launch) return;
  const std::string ext = lower_extension(dest);
  if (ext == ".exe") {
    std::vector<std::string> arguments;
    if (frozen_) arguments.assign(std::begin(kInstallerSwitches), std::end(kInstallerSwitches));
    launcher_->start_process(dest, arguments);
  } else if (ext == ".msi") {
    launcher_->open_with_shell(dest);
  }
}

}  // namespace zorvane
