#pragma once
// The copy engine's desktop host: the engine state and the desktop's copy
// commands (activation, the timed poll, the pause, the manual pass, plan
// saving, the event log) over a small interface to the window that shows
// them. The window supplies the cards' current values, the status line, the
// banner, a single-shot timer and message boxes; everything runs on the
// window's interface thread, so nothing here locks.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/activation.hpp"
#include "app/engine/host.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/config.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/support/json_text.hpp"

namespace app::desktop {

using TimerId = std::uint64_t;
inline constexpr std::size_t FAMILY_COUNT = zorvane::config::FAMILIES.size();

// One terminal card as the user sees it now (its values read when asked).
struct CardValues {
  zorvane::Instance instance;
  std::string alias;
  std::string person;
  std::string profile;
  std::array<std::string, FAMILY_COUNT> roles;
  std::array<std::string, FAMILY_COUNT> multipliers;
  bool confirmed = false;
  std::array<std::string, FAMILY_COUNT> sources;
};

// What the host needs of its window.
class DesktopUi {
 public:
  virtual ~DesktopUi() = default;
  // The cards in card order; empty when the last detection found none.
  virtual std::vector<CardValues> rows() = 0;
  virtual void set_status(const std::string& text) = 0;
  // Redraws the banner and the copy button from the host's copy state.
  virtual void _update_banner() = 0;
  // A single-shot timer that calls back once on the interface thread.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // May throw for an id the toolkit cannot cancel.
  virtual void after_cancel(TimerId id) = 0;
  // Modal boxes: they return when the user closes them.
  virtual void showerror(const std::string& title, const std::string& text) = 0;
  virtual void showinfo(const std::string& title, const std::string& text) = 0;
};

class DesktopHost : public engine::CopyEngineHost {
 public:
  static constexpr std::chrono::milliseconds POLL_DELAY{300};
  static constexpr std::chrono::milliseconds POLL_DELAY_AFTER_UNAVAILABLE{1000};

  // Sets up the engine state with its links file at `link_path` and writes
  // the start line of the event log. The window must outlive the host.
  DesktopHost(DesktopUi& ui, std::filesystem::path link_path);
  // Cancels the pending poll and lets another process copy.
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // ---- the plan (loaded once, at start) ----
  // Loads config.json; a load error leaves no profiles and blocks saving.
  void load_plan();
  void load_plan(const std::filesystem::path& config_path);
  std::optional<std::string> config_error;
  zorvane::json::Value bindings = zorvane::json::Value::array();

  // ---- the last detection ----
  std::map<platform::Pid, zorvane::adapter::Capability> capabilities;
  // A new detection: the engine tables must be rebuilt by an activation
  // before a manual pass may run on them.
  void detection_done() { baseline_since_detection_ = false; }

  // ---- copy state ----
  bool copy_active = false;
  std::string _stop_reason;
  std::optional<TimerId> _poll_job;

  // ---- engine host ----
  engine::Routes _collect_routes() override;

  // ---- the desktop's copy commands ----
  // The copy button: pauses while copying, otherwise activates.
  void toggle_copy();
  // One polled pass, then the next timer.
  void _poll_copy();
  // The "Sincronizar" button.
  void sync_now();
  // The "Salvar plano" button.
  void save_plan();
  // The one way copying pauses.
  void _stop_copy(const std::string& message);
  // One line of app_events.log; file-system failures are ignored.
  void _log_event(std::string_view message);

 private:
  bool activate_checks(engine::Routes& routes, std::vector<engine::MasterGroup>& active_groups);
  bool load_links(const engine::Routes& routes, const std::vector<engine::MasterGroup>& active_groups);
  bool reconcile_links(const std::vector<engine::MasterGroup>& active_groups);
  bool take_baseline(const std::vector<engine::MasterGroup>& active_groups);
  void log_copy_error(const std::exception& error);
  void cancel_poll();

  DesktopUi& ui_;
  bool baseline_since_detection_ = false;
  // What the last activation settled of the stored copies, for its status line.
  std::vector<std::string> settled_notes_;
  // Held while copying is active, so that two programs never rewrite one
  // links file.
  engine::CopyInstanceLock copy_instance_;
};

// The named mutex's name: one per user session.
inline constexpr std::u16string_view COPY_MARK_NAME = engine::CopyInstanceLock::DEFAULT_NAME;

}  // namespace app::desktop
