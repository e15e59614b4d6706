#include "app/tk/update_check.hpp"

#include <utility>

#include "app/session/texts.hpp"

namespace app::tk {

UpdateCheck::UpdateCheck() : UpdateCheck(std::make_shared<zorvane::UpdateManager>()) {}

UpdateCheck::UpdateCheck(std::shared_ptr<zorvane::UpdateManager> manager) : manager_(std::move(manager)) {}

UpdateCheck::~UpdateCheck() { thread_.join(); }

bool UpdateCheck::start() {
  if (!server_configured() || thread_.joinable()) return false;
  thread_ = platform::api().start_thread("veltrano-update-check", [this] {
    zorvane::UpdateState state;
    try {
      state = manager_->check_now();
    } catch (const std::exception&) {
      // The manager keeps what went wrong in its state.
      state = manager_->get_state();
    }
    std::lock_guard hold(result_mutex_);
    result_ = std::move(state);
  });
  return true;
}

std::optional<zorvane::UpdateState> UpdateCheck::take_result() {
  std::lock_guard hold(result_mutex_);
  return std::exchange(result_, std::nullopt);
}

std::string UpdateCheck::text() const { return update_footer_text(manager_->get_state(), server_configured()); }

std::string update_footer_text(const zorvane::UpdateState& state, bool server_configured) {
  if (!server_configured) return "Verificação de atualizações desligada: nenhum servidor configurado.";
  if (state.checking) return UPDATE_CHECKING;
  if (!state.error.empty()) return session::portuguese_parse_errors(state.error);
  if (state.has_update) {
    return "Nova versão disponível: " + state.latest_version + (state.mandatory ? " (obrigatória)." : ".");
  }
  if (state.last_checked_at.is_null()) return "Atualizações ainda não verificadas.";
  return "Versão " + state.current_version + " atualizada.";
}

}  // namespace app::tk
