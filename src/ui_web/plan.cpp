// Saving the plan from the page: the session's save, its refusal raised as
// the page's error.

#include <mutex>

#include "ui_web/controller.hpp"

namespace ui_web {

StateAndMessage WebCopyController::save_plan() {
  std::lock_guard hold(_lock);
  const app::session::PlanOutcome outcome = write_plan();
  if (outcome.refusal) outcome.refusal->raise();
  return {get_state(), status};
}

}  // namespace ui_web
