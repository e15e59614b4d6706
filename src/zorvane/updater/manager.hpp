#pragma once
// The update manager: check preferences (updater.json), the check against the
// update server, and the download, verification and preparation of a package.
// It has no thread of its own; any thread may call it. The lock of its fields
// is held only while fields are read or written and while the preferences are
// saved, never across a transfer, a hash or a process start. One download runs
// at a time: an install command given while one runs waits for it (a seam
// wait, so a backend must be installed) and shares its outcome.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/launcher.hpp"
#include "platform/win_api.hpp"
#include "zorvane/support/json_text.hpp"
#include "zorvane/updater/utc.hpp"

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
// Given the start of an installer, runs it or refuses by throwing: the
// caller's last word, just before the start, on whether one may start now.
using InstallerGuard = std::function<void(const std::function<void()>& start)>;
using HttpDownload = std::function<void(const std::string& url, const std::filesystem::path& dest)>;

namespace updater {

std::filesystem::path default_updater_path();
std::filesystem::path default_download_dir();
// The configured base URL: VELTRANO_UPDATE_URL when set, else the build's value.
std::string configured_server_url();

// The real transfers through the HTTPS client. timeout is in seconds and
// applies to connecting and to each wait for data.
json::Value default_http_get(const std::string& url, double timeout = 8.0);
void default_http_download(const std::string& url, const std::filesystem::path& dest, double timeout = 60.0);

}  // namespace updater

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
  UpdateState download_and_prepare(bool copy_active, bool launch = true, const InstallerGuard& guard = {});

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
  // What an install command works from, taken once when it starts.
  struct Offer {
    std::string download_url;
    std::string sha256;
    std::string latest_version;
  };
  // The download of the command that runs (no other one does meanwhile).
  UpdateState download(const Offer& offer, bool launch, const InstallerGuard& guard);
  void fetch(const std::string& url, const std::filesystem::path& dest);
  void prepare(const std::filesystem::path& dest, const std::string& latest_version, const std::string& sha256,
               bool launch, const InstallerGuard& guard);
  UpdateState state_locked() const;

  const std::string server_url_;
  const std::string current_version_;
  const std::filesystem::path storage_path_;
  const std::filesystem::path download_dir_;
  const HttpGet http_get_;
  const HttpDownload http_download_;
  const std::shared_ptr<platform::Launcher> launcher_;
  const bool frozen_;

  // The install command that is downloading. Downloads share the package
  // file and the extraction folder, so a second transfer could rewrite the
  // package between the first one's hash check and its start; and the user
  // who presses install twice wants one installer. The runner holds `done`
  // from before the run is published until after its outcome is written; it
  // is a seam mutex, since a waiter blocks on it for a whole download.
  struct DownloadRun {
    platform::Mutex done{"update download"};
    std::exception_ptr failure;
  };

  mutable std::mutex mutex_;
  std::shared_ptr<DownloadRun> running_download_;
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
