#pragma once
// The desktop window's update check: one check against the update server
// when the window opens, on a thread of its own, so that the window shows
// and answers at once however long the server takes. The window picks the
// outcome up on its own thread (take_result) and shows it in its footer.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win_api.hpp"
#include "zorvane/updater/manager.hpp"

namespace app::tk {

class UpdateCheck {
 public:
  // The manager with the configured server.
  UpdateCheck();
  explicit UpdateCheck(std::shared_ptr<zorvane::UpdateManager> manager);
  // Waits for a check under way (its transfer has a time-out).
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // Without a server address no check is made (false).
  bool start();
  bool server_configured() const { return !manager_->server_url().empty(); }
  // The manager's state once the check has ended; none before, and none
  // after it was taken once.
  std::optional<zorvane::UpdateState> take_result();

  // What the footer says.
  std::string text() const;

 private:
  std::shared_ptr<zorvane::UpdateManager> manager_;
  platform::Mutex result_mutex_{"update check result"};  // held only to move the result in or out
  std::optional<zorvane::UpdateState> result_;
  platform::Thread thread_;
};

inline constexpr const char* UPDATE_CHECKING = "Verificando atualizações…";

// The footer's line for a state of the update manager.
std::string update_footer_text(const zorvane::UpdateState& state, bool server_configured);

}  // namespace app::tk
