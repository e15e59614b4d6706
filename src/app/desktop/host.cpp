#include "app/desktop/host.hpp"

#include <utility>

#include "app/session/profiles.hpp"
#include "app/session/texts.hpp"
#include "zorvane/support/errors.hpp"

namespace app::desktop {
namespace {

using session::ActivationStep;

// The desktop's own words where the web's differ. Its texts always name the
// simulator, whatever accounts were detected.
constexpr const char* DESKTOP_ACTIVATED = "Cópia ativada no Simulador. Monitorando posições e novas ordens abertas.";
constexpr session::Wording DESKTOP_WORDING{
    .start_line = "INÍCIO",
    .all_ready =
        "Todas as instâncias verificadas no Simulador. Clique em 'Ativar cópia (Simulador)' quando quiser iniciar.",
    .unassigned_separator = "\n",
    .not_ready = " não está liberado no Simulador:\n",
    .activated_on_simulator = DESKTOP_ACTIVATED,
    .activated_on_real_account = DESKTOP_ACTIVATED,
};

// The banner's words before a refusal's message.
constexpr const char* ACTIVATION_REFUSED = "CÓPIA NÃO ATIVADA — ";
constexpr const char* PLAN_REFUSED = "PLANO NÃO SALVO — ";
constexpr const char* SYNC_REFUSED = "SINCRONIZAÇÃO NÃO EXECUTADA — ";

// How the desktop shows an activation refusal: the title of its error box
// and the words before the message, or no box (the status line).
struct RefusalShown {
  const char* title;  // nullptr: the status line
  const char* prefix;
};

RefusalShown shown(ActivationStep step) {
  switch (step) {
    case ActivationStep::no_terminal: return {"Sem instâncias", ""};
    case ActivationStep::multiplier: return {"Multiplicador inválido", ""};
    case ActivationStep::unassigned_slaves: return {"Master não selecionada", ""};
    case ActivationStep::incomplete_routes: return {"Rotas incompletas", ""};
    case ActivationStep::equal_labels: return {"Masters com o mesmo nome", ""};
    case ActivationStep::not_ready: return {"Instância não liberada", ""};
    case ActivationStep::other_instance: return {"Outra instância do Veltrano", ""};
    case ActivationStep::unsaved_copies: return {"Vínculos não salvos", "Cópia bloqueada: "};
    case ActivationStep::links_file: return {"Vínculos inválidos", "Cópia bloqueada: "};
    case ActivationStep::terminal_read:
    case ActivationStep::link_check: break;
  }
  return {nullptr, ""};
}

const char* plan_refusal_title(session::PlanStep step) {
  switch (step) {
    case session::PlanStep::blocked: return "Salvamento bloqueado";
    case session::PlanStep::no_terminal: return "Sem instâncias";
    case session::PlanStep::refused: break;
  }
  return "Plano não salvo";
}

}  // namespace

DesktopHost::DesktopHost(DesktopUi& ui, std::filesystem::path link_path,
                         std::optional<std::filesystem::path> config_path)
    : CopySession({std::move(link_path), std::move(config_path), session::Choices::desktop(), DESKTOP_WORDING}),
      ui_(ui) {}

DesktopHost::~DesktopHost() { stop_polling(); }

void DesktopHost::stop_polling() {
  if (!_poll_job) return;
  try {
    ui_.after_cancel(*_poll_job);
  } catch (const std::exception&) {
    // A timer the toolkit no longer knows has nothing left to cancel.
  }
  _poll_job.reset();
}

void DesktopHost::start_polling(std::chrono::milliseconds first_delay) {
  stop_polling();
  if (first_delay.count() == 0) {
    _poll_copy();
  } else {
    arm_poll(first_delay);
  }
}

void DesktopHost::arm_poll(std::chrono::milliseconds delay) {
  _poll_job = ui_.after(delay, [this] {
    _poll_job.reset();
    _poll_copy();
  });
}

void DesktopHost::_poll_copy() {
  if (!copy_active) return;
  // The next pass counts from the end of this one, so passes never overlap.
  if (const auto next = polled_pass()) arm_poll(*next);
}

void DesktopHost::toggle_copy(bool seen_active) {
  if (const auto notice = session::stale_toggle(seen_active, copy_active)) {
    ui_._update_banner();
    ui_.set_status(*notice);
    return;
  }
  if (copy_active) {
    _stop_copy(session::USER_PAUSE);
    return;
  }
  const auto refusal = activate();
  if (!refusal) return;
  const RefusalShown how = shown(refusal->step);
  // A stored copy that disagrees is already in the status line.
  if (how.title == nullptr && refusal->step == ActivationStep::terminal_read) ui_.set_status(refusal->message());
  refuse(how.title, ACTIVATION_REFUSED, how.prefix + refusal->message());
}

void DesktopHost::refuse(const char* box_title, const char* banner_head, const std::string& message) {
  ui_.show_refusal(banner_head + message);
  if (box_title != nullptr) ui_.showerror(box_title, message);
}

void DesktopHost::sync_now() {
  try {
    manual_pass();
  } catch (const session::ManualPassRefused& e) {
    ui_.set_status(e.what());
    refuse(nullptr, SYNC_REFUSED, e.what());
  } catch (const zorvane::Error& e) {
    // An error of another kind goes on to the toolkit's report.
    ui_.set_status(std::string("Erro na sincronização: ") + e.what());
  }
}

void DesktopHost::save_plan() {
  const session::PlanOutcome outcome = write_plan();
  if (outcome.refusal) {
    refuse(plan_refusal_title(outcome.refusal->step), PLAN_REFUSED, outcome.refusal->message());
    return;
  }
  ui_.showinfo("Plano salvo", "Configuração salva com sucesso.");
}

void DesktopHost::apply_profile(session::TerminalCard& card, const std::string& profile_alias) {
  // The card keeps the name picked: only a saved profile brings anything.
  if (session::saved_profile(bindings, profile_alias) == nullptr) {
    card.profile = profile_alias;
    return;
  }
  try {
    choose_profile(card, profile_alias);
  } catch (const zorvane::ValueError& e) {
    ui_.showerror("Perfil incompatível", e.what());
    card.profile = session::NEW_PROFILE;
  }
}

}  // namespace app::desktop
