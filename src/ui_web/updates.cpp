// The page's update commands. The update server is contacted without the
// controller's lock, so a slow server never holds up a pass or a command;
// only the copy flag's reading, the last check before an installer starts
// and the answer take the lock.

#include <mutex>
#include <string>

#include "ui_web/controller.hpp"
#include "zorvane/support/errors.hpp"

namespace ui_web {

StateAndMessage WebCopyController::check_updates() {
  const zorvane::UpdateState checked = update_manager->check_now();
  std::lock_guard hold(_lock);
  if (!checked.error.empty()) throw zorvane::RuntimeError(checked.error);
  const std::string message = checked.has_update
                                  ? "Nova versão v" + checked.latest_version + " disponível!"
                                  : "Você já está na versão mais recente (v" + checked.current_version + ").";
  return {get_state(), message};
}

StateAndMessage WebCopyController::set_update_interval(const json::Value& interval_hours) {
  const zorvane::UpdateState stored = update_manager->set_interval(interval_hours);
  std::lock_guard hold(_lock);
  const std::string label =
      stored.interval_hours == 0 ? "Manual" : "a cada " + std::to_string(stored.interval_hours) + "h";
  return {get_state(), "Busca automática de atualizações definida para: " + label + "."};
}

StateAndMessage WebCopyController::install_update() {
  bool copying = false;
  {
    std::lock_guard hold(_lock);
    copying = copy_active;
  }
  // Copying may have started during the download: the installer starts
  // only while it is still off, checked under the lock that activation holds.
  const zorvane::UpdateState prepared =
      update_manager->download_and_prepare(copying, true, [this](const std::function<void()>& start) {
        std::lock_guard hold(_lock);
        if (copy_active) throw zorvane::RuntimeError("Pause a cópia antes de baixar ou instalar uma atualização.");
        start();
      });
  std::lock_guard hold(_lock);
  return {get_state(), "Atualização v" + prepared.latest_version + " pronta em: " + prepared.downloaded_path};
}

}  // namespace ui_web
