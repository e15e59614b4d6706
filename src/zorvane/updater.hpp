#pragma once
// The update manager: check preferences (updater.json), the check against the
// update server, and the download, verification and preparation of a package.
// It has no thread of its own; any thread may call it. The lock of its fields
// is held only while fields are read or written and while the preferences are
// saved, never across a transfer, a hash or a process start; downloads run one
// at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "zorvane/support/json_text.hpp"

namespace zorvane {

// Allowed check intervals in hours; 0 means manual (no automatic checks).
inline constexpr int VALID_INTERVAL_HOURS[] = {0, 1, 2, 4};

// The manager's state at one moment: a copy, in the published key order.
struct UpdateState {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::string notes;
  std::string download_url;
  std::string sha256;
  std::int64_t file_size = 0;
  bool mandatory = false;
  int interval_hours = 1;
  json::Value last_checked_at;  // null when there has been no check; otherwise as stored
  bool checking = false;
  bool downloading = false;
  std::string downloaded_path;
  std::string error;

  json::Value to_json() const;
  bool operator==(const UpdateState&) const = default;
};

using HttpGet = std::function<json::Value(const std::string& url)>;
using HttpDownload = std::function<void(const std::string& url, const std::filesystem::path& dest)>;

namespace updater {

// UTC times keep microseconds, as the stored texts may carry them.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The current UTC time, to the second.
UtcTime utc_now();
// "2024-05-01T12:34:56Z": UTC to the second.
std::string format_utc(UtcTime time);
// An ISO-8601 date or date-time with an optional UTC offset ("Z" included),
// converted to UTC; a time without offset is UTC and a date alone is midnight.
// None for an empty or blank text; ValueError for text that is not such a time.
std::optional<UtcTime> parse_utc(std::string_view text);

std::filesystem::path default_updater_path();
std::filesystem::path default_download_dir();
// The configured base URL: VELTRANO_UPDATE_URL when set, else the build's value.
std::string configured_server_url();

// The real transfers, https only (http only to a loopback host). timeout is
// in seconds and applies to connecting and to each wait for data.
json::Value default_http_get(const std::string& url, double timeout = 8.0);
void default_http_download(const std::string& url, const std::filesystem::path& dest, double timeout = 60.0);

// The name a package is stored under, taken from its URL.
std::string package_file_name(std::string_view url, std::string_view latest_version);
// The extraction folder's name for a version ("v" + version, made safe).
std::string extraction_folder_name(std::string_view latest_version);
// Where a ZIP member lands, relative to the extraction folder, read as a
// Windows path; none when it would land outside (absolute, drive, "..").
std::optional<std::filesystem::path> zip_member_relative_path(std::string_view member_name);

}  // namespace updater

// The numbers of a version text, in order ("1.2.3-rc4" -> 1, 2, 3, 4); [0]
// for a text without digits.
std::vector<std::uint64_t> parse_version(std::string_view version);
bool is_newer_version(std::string_view latest, std::string_view current);

class UpdateManager {
 public:
  struct Options {
    std::string server_url;                      // empty: the configured default
    std::optional<std::string> current_version;  // APP_VERSION
    std::optional<std::filesystem::path> storage_path;
    std::optional<std::filesystem::path> download_dir;
    HttpGet http_get;            // empty: default_http_get
    HttpDownload http_download;  // empty: default_http_download
    std::shared_ptr<platform::Launcher> launcher;  // empty: platform::default_launcher()
    std::optional<bool> frozen;                    // the frozen packaging marker; empty: the build's
  };

  UpdateManager();
  explicit UpdateManager(Options options);

  UpdateState set_interval(const json::Value& interval_hours);
  bool should_auto_check(std::optional<updater::UtcTime> now = std::nullopt) const;
  UpdateState get_state() const;
  UpdateState check_now();
  UpdateState download_and_prepare(bool copy_active, bool launch = true);

  const std::string& server_url() const { return server_url_; }
  const std::string& current_version() const { return current_version_; }
  const std::filesystem::path& storage_path() const { return storage_path_; }
  const std::filesystem::path& download_dir() const { return download_dir_; }
  bool has_update() const;
  bool mandatory() const;
  std::string latest_version() const;

 private:
  json::Value load_prefs() const;
  void save_prefs_locked();
  void run_check();
  void prepare(const std::filesystem::path& dest, const std::string& latest_version, const std::string& sha256,
               bool launch);
  UpdateState state_locked() const;

  const std::string server_url_;
  const std::string current_version_;
  const std::filesystem::path storage_path_;
  const std::filesystem::path download_dir_;
  const HttpGet http_get_;
  const HttpDownload http_download_;
  const std::shared_ptr<platform::Launcher> launcher_;
  const bool frozen_;

  // One download at a time, held across the whole operation: downloads share
  // the package file and the extraction folder, so a second transfer could
  // rewrite the package between the first one's hash check and its start.
  // It guards no field, so get_state never waits for it.
  std::mutex download_mutex_;
  mutable std::mutex mutex_;
  int interval_hours_ = 1;
  json::Value last_checked_at_;
  std::string latest_version_;
  bool has_update_ = false;
  std::string notes_;
  std::string download_url_;
  std::string sha256_;
  std::int64_t file_size_ = 0;
  bool mandatory_ = false;
  std::string downloaded_path_;
  std::string error_;
  bool checking_ = false;
  bool downloading_ = false;
};

}  // namespace zorvane
