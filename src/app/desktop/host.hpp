#pragma once
// The desktop interface's copy session: the session's commands as the
// desktop shows them (refusals in message boxes or the status line, passes
// spaced by the window's single-shot timer) over a small interface to the
// window. The window supplies the status line, the banner, the card
// telemetry display, the timer and the message boxes; everything runs on
// the window's interface thread, so nothing here locks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/session/session.hpp"

namespace app::desktop {

using TimerId = std::uint64_t;

// What the host needs of its window.
class DesktopUi {
 public:
  virtual ~DesktopUi() = default;
  virtual void set_status(const std::string& text) = 0;
  // Redraws the banner and the copy button from the host's copy state.
  virtual void _update_banner() = 0;
  // A refusal the banner shows until copying starts or stops or the
  // terminals are detected again; "" takes it away.
  virtual void show_refusal(const std::string& text) = 0;
  // Redraws a card's position and order lines from its telemetry.
  virtual void show_telemetry(platform::Pid pid) = 0;
  // A single-shot timer that calls back once on the interface thread.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // May throw for an id the toolkit cannot cancel.
  virtual void after_cancel(TimerId id) = 0;
  // Modal boxes: they return when the user closes them.
  virtual void showerror(const std::string& title, const std::string& text) = 0;
  virtual void showinfo(const std::string& title, const std::string& text) = 0;
};

class DesktopHost : public session::CopySession {
 public:
  // The session with its links file at `link_path` and the plan of
  // `config_path` (none: the per-user config.json). The window must
  // outlive the host.
  DesktopHost(DesktopUi& ui, std::filesystem::path link_path,
              std::optional<std::filesystem::path> config_path = std::nullopt);
  // Cancels the pending poll and lets another process copy.
  ~DesktopHost() override;

  std::optional<TimerId> _poll_job;

  // ---- the desktop's copy commands ----
  // The copy button, with the state it showed when pressed (true: copying):
  // pauses while copying, otherwise activates. A press on a state that has
  // changed since (a pause between two passes) changes nothing: the banner
  // shows the state as it is and the status line says so.
  void toggle_copy(bool seen_active);
  // One polled pass, then the next timer.
  void _poll_copy();
  // The "Sincronizar" button.
  void sync_now();
  // The "Salvar plano" button.
  void save_plan();
  // A saved profile picked for a card: a name no profile has ("Novo
  // perfil") changes nothing else; a profile of another executable is
  // refused in a box and the card goes back to "Novo perfil".
  void apply_profile(session::TerminalCard& card, const std::string& profile_alias);

 protected:
  void set_status(const std::string& text) override { ui_.set_status(text); }
  void copy_state_changed() override {
    ui_.show_refusal("");
    ui_._update_banner();
  }
  void start_polling(std::chrono::milliseconds first_delay) override;
  void stop_polling() override;
  void telemetry_changed(platform::Pid pid) override { ui_.show_telemetry(pid); }

 private:
  void arm_poll(std::chrono::milliseconds delay);
  // A refusal in its box (none: the status line says it) and in the banner.
  void refuse(const char* box_title, const char* banner_head, const std::string& message);

  DesktopUi& ui_;
};

// The named mutex's name: one per user session.
inline constexpr std::u16string_view COPY_MARK_NAME = engine::CopyInstanceLock::DEFAULT_NAME;

}  // namespace app::desktop
