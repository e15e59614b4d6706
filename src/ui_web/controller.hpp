#pragma once
// The web interface's controller: the model the page draws (one card per
// detected terminal, the saved profiles, the status line, the copy flag) and
// the copy engine's host. One re-entrant lock, `_lock`, guards all of its
// state; an operation whose name ends in `_locked` expects it held, every
// other public operation takes it itself (except the event log, the
// maintenance thread's start and shutdown, which touch no guarded state).
// Page commands answer with the state document (get_state) built under the
// lock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/activation.hpp"
#include "app/engine/host.hpp"
#include "app/engine/routes.hpp"
#include "platform/sync.hpp"
#include "platform/win_api.hpp"
#include "ui_web/card.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/support/json_text.hpp"
#include "zorvane/updater/manager.hpp"

namespace ui_web {

namespace json = zorvane::json;

namespace detail {
// A boolean fixed when it is made: the engine's background-first setting.
class Flag {
 public:
  explicit Flag(bool value) : value_(value) {}
  bool get() const { return value_; }

 private:
  bool value_;
};
}  // namespace detail

struct ControllerOptions {
  bool auto_refresh = true;
  // None: a new manager with its defaults.
  std::shared_ptr<zorvane::UpdateManager> update_manager;
  bool start_background_checks = false;
  // Where the program keeps its files; none: the program's own locations
  // (tests point them into a scratch folder).
  std::optional<std::filesystem::path> link_path;    // order_links.json
  std::optional<std::filesystem::path> config_path;  // config.json
  std::optional<std::filesystem::path> logo_path;    // Veltrano.png
};

// The cards sorted into the page's three sections (pointers into
// cards_state, in card order) and the masters each family offers.
struct Reconciliation {
  std::vector<WebCard*> master_cards;
  std::vector<WebCard*> slave_cards;
  std::vector<WebCard*> other_cards;
  PerFamily<std::vector<MasterOption>> masters_by_family;
};

inline constexpr const char* DETECTION_PAUSE = "Detecção atualizada; cópia pausada para conferência.";
inline constexpr const char* ROLE_PAUSE = "Papel de conta alterado; cópia pausada para conferência.";
inline constexpr const char* MULTIPLIER_PAUSE = "Multiplicador alterado; cópia pausada para conferência.";
inline constexpr const char* SOURCE_PAUSE = "Master de origem alterada; cópia pausada para conferência.";
inline constexpr const char* PROFILE_PAUSE = "Perfil aplicado; cópia pausada para conferência.";
inline constexpr const char* USER_PAUSE = "Cópia pausada pelo usuário.";
inline constexpr const char* SAFETY_PAUSE = "Cópia pausada por segurança: ";

// A command's answer: the state document and the message the page shows
// beside it.
struct StateAndMessage {
  json::Value state;
  std::string message;
};

class WebCopyController : public app::engine::CopyEngineHost {
 public:
  explicit WebCopyController(ControllerOptions options = {});
  ~WebCopyController() override;
  WebCopyController(const WebCopyController&) = delete;
  WebCopyController& operator=(const WebCopyController&) = delete;

  // ---- copy-engine host ----
  // The routes of the cards as they stand, after a source reconciliation.
  // Throws the ValueError of the first multiplier text that does not parse.
  app::engine::Routes _collect_routes() override;

  // ---- the event log and the threads ----
  void _log_event(std::string_view message) noexcept;
  void _start_maintenance_thread();
  // Stops both threads without taking the lock: a pass in flight finishes
  // (its links saved) before this returns; copying stays flagged as it was.
  // No polling thread starts afterwards.
  void shutdown();
  // Pauses copying: the flag, the stop reason, the polling thread's stop
  // event, the log line and the status line; the one-instance lock is let go.
  void _stop_copy(const std::string& message);
  // Refuses (RuntimeError) while the update manager offers a mandatory
  // update.
  void _enforce_mandatory_update_locked();
  // The copy polling thread: started by an activation (which holds the
  // lock), stopped by a pause's event, by shutdown, or by the next start.
  void _start_polling_thread();
  // Sets the stop event and waits up to 1.5 s for the thread to end (never
  // when called from it); a thread still running then is kept to be joined
  // at shutdown and ends by itself, its generation being over.
  void _stop_polling_thread();
  // Polling threads started and not yet ended (for the tests' checks).
  std::size_t live_polling_threads();

  // ---- copying ----
  // Pauses an active copy; otherwise checks the plan, the terminals and the
  // stored links, takes the baseline and starts copying.
  json::Value toggle_copy();
  // One sync pass now.
  StateAndMessage sync_now();

  // ---- plan and updates ----
  StateAndMessage save_plan();
  StateAndMessage check_updates();
  StateAndMessage set_update_interval(const json::Value& interval_hours);
  StateAndMessage install_update();
  // Brings the terminal of the card forward; `pid` as the page sends it.
  StateAndMessage show_profit(const json::Value& pid);

  // ---- detection and telemetry ----
  json::Value refresh();
  json::Value refresh_telemetry();
  // The probe of one terminal; reads no controller state.
  static TerminalInspection _inspect_one(const zorvane::Instance& instance);
  void _apply_profile_to_card_locked(WebCard& card, const std::string& profile_alias);

  // ---- cards ----
  Reconciliation _reconcile_sources_locked();
  // `pid` as the page sends it (an integer, or its text); `patch` a CardPatch.
  json::Value update_card(const json::Value& pid, const json::Value& patch);
  // `profile_alias` as the page sends it: a value that is no text names no
  // saved profile.
  json::Value apply_profile(const json::Value& pid, const json::Value& profile_alias);

  // ---- the state document ----
  json::Value get_state();

  // ---- state (guarded by _lock) ----
  platform::RecursiveMutex _lock{"web controller"};
  std::shared_ptr<zorvane::UpdateManager> update_manager;
  std::optional<std::string> config_error;
  json::Value bindings = json::Value::array();
  std::vector<zorvane::Instance> instances;
  std::map<platform::Pid, zorvane::adapter::Capability> capabilities;
  bool copy_active = false;
  std::string _stop_reason;
  std::map<platform::Pid, double> _latencies;
  bool _real_accounts_detected = false;
  bool _sim_accounts_detected = false;
  std::map<platform::Pid, WebCard> cards_state;
  std::vector<platform::Pid> _card_order;
  bool initializing = false;
  std::string status;
  std::string logo_data_uri;
  platform::Event _poll_stop{"copy poll stop"};
  platform::Thread _poll_thread;
  platform::Event _maintenance_stop{"maintenance stop"};
  platform::Thread _maintenance_thread;

 private:
  // One polling thread: its generation (a thread whose generation is not
  // the current one ends without a pass) and whether it has ended.
  struct PollRun {
    std::uint64_t generation = 0;
    platform::Event ended{"copy poll ended"};
    std::atomic<platform::ThreadId> thread_id{0};
  };

  void _maintenance_loop();
  void _poll_loop(const std::shared_ptr<PollRun>& run);
  // After a failed pass: the line in copy_errors.log and the safety pause.
  void pause_after_failed_pass_locked(const std::exception_ptr& error);
  // The card telemetry hook's body; the caller holds the lock.
  void update_card_telemetry_locked(platform::Pid pid, const app::engine::Snapshots& snaps);
  // The card of the pid as the page sends it: none, or a ValueError naming it.
  WebCard* find_card(const json::Value& pid);
  WebCard* card_of(const json::Value& pid);

  // Cleared by the maintenance loop when it ends.
  std::shared_ptr<std::atomic<bool>> maintenance_alive_;
  // Where config.json lies; none: the program's own place.
  std::optional<std::filesystem::path> config_path_;
  // An activation has loaded the links and taken the baseline since the
  // last detection; a manual pass needs it.
  bool activated_since_detection_ = false;
  // Held while copying is active (and for a manual pass while it is not).
  app::engine::CopyInstanceLock copy_instance_;
  // The polling threads: the current one, and earlier ones that did not end
  // within the stop's wait. Guarded by poll_threads_mutex_, a short
  // critical section that never waits.
  std::mutex poll_threads_mutex_;
  std::shared_ptr<PollRun> poll_run_;
  std::vector<std::pair<std::shared_ptr<PollRun>, platform::Thread>> retired_polls_;
  std::atomic<std::uint64_t> poll_generation_{0};
  std::atomic<bool> shutting_down_{false};
};

}  // namespace ui_web
