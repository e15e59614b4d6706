// Copying from the web page: the activation and the pause, the manual pass,
// and the copy polling thread that runs a pass every 0.3 s while copying is
// active. Every pass runs under the controller's lock, so passes never
// overlap with each other or with a command.

#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/diagnostics_log.hpp"
#include "app/engine/activation.hpp"
#include "app/engine/sync_pass.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/support/errors.hpp"

namespace ui_web {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds POLL_INTERVAL = 300ms;
// While an order is known but not yet reachable in the terminal.
constexpr std::chrono::milliseconds WAITING_INTERVAL = 1000ms;
constexpr std::chrono::milliseconds POLL_JOIN_TIMEOUT = 1500ms;

constexpr const char* OTHER_INSTANCE_SYNCING = "Outra instância do Veltrano está copiando; sincronização não executada.";

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i == 0 ? "" : separator) + texts[i];
  return out;
}

// The name of an error's kind, as the error log writes it, and its message.
std::pair<std::string, std::string> kind_and_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const zorvane::Error& e) {
    return {e.kind_name(), e.what()};
  } catch (const std::bad_alloc& e) {
    return {"MemoryError", e.what()};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"Exception", "erro desconhecido"};
  }
}

}  // namespace

// ---- the polling thread ----

void WebCopyController::_start_polling_thread() {
  _stop_polling_thread();
  if (shutting_down_) return;
  _poll_stop.clear();
  auto run = std::make_shared<PollRun>();
  run->generation = ++poll_generation_;
  platform::Thread thread = platform::api().start_thread("veltrano-copy-poll", [this, run] {
    run->thread_id = platform::api().get_current_thread_id();
    try {
      _poll_loop(run);
    } catch (...) {
      run->ended.set();
      throw;
    }
    run->ended.set();
  });
  std::lock_guard threads_hold(poll_threads_mutex_);
  poll_run_ = std::move(run);
  _poll_thread = std::move(thread);
}

void WebCopyController::_stop_polling_thread() {
  _poll_stop.set();
  std::shared_ptr<PollRun> run;
  platform::Thread thread;
  {
    std::lock_guard threads_hold(poll_threads_mutex_);
    run = std::move(poll_run_);
    thread = std::move(_poll_thread);
  }
  if (!run) return;
  const bool own_thread = run->thread_id == platform::api().get_current_thread_id();
  if (!own_thread && run->ended.wait_for(POLL_JOIN_TIMEOUT)) {
    thread.join();
    return;
  }
  // Still running (waiting for the lock its stopper holds, or the caller
  // itself): it ends by itself, its generation being over, and is joined at
  // shutdown.
  std::lock_guard threads_hold(poll_threads_mutex_);
  retired_polls_.emplace_back(std::move(run), std::move(thread));
}

std::size_t WebCopyController::live_polling_threads() {
  std::vector<std::shared_ptr<PollRun>> runs;
  {
    std::lock_guard threads_hold(poll_threads_mutex_);
    if (poll_run_) runs.push_back(poll_run_);
    for (const auto& [run, thread] : retired_polls_) runs.push_back(run);
  }
  std::size_t live = 0;
  for (const auto& run : runs) live += run->ended.is_set() ? 0 : 1;
  return live;
}

void WebCopyController::_poll_loop(const std::shared_ptr<PollRun>& run) {
  const auto stale = [&] { return poll_generation_.load() != run->generation; };
  std::chrono::milliseconds delay = POLL_INTERVAL;
  while (true) {
    if (_poll_stop.wait_for(delay) || stale()) return;
    std::lock_guard hold(_lock);
    // A thread of an earlier activation that waited for the lock while a
    // new one started must not poll beside it.
    if (stale() || !copy_active) return;
    try {
      const std::vector<std::string> actions = app::engine::_sync_once(*this);
      if (!actions.empty()) status = "Última replicação: " + joined(actions, " | ");
      delay = POLL_INTERVAL;
    } catch (const zorvane::OrderTemporarilyUnavailable& e) {
      status = std::string("Cópia ativa; aguardando a ordem aparecer no Profit: ") + e.what();
      delay = WAITING_INTERVAL;
    } catch (...) {
      // Whatever failed, copying must not go on past a pass that did not end
      // as the engine planned.
      pause_after_failed_pass_locked(std::current_exception());
      return;
    }
  }
}

void WebCopyController::pause_after_failed_pass_locked(const std::exception_ptr& error) {
  const auto [kind, message] = kind_and_message(error);
  app::append_diagnostics_line(_link_path, "copy_errors.log", kind + ": " + message);
  _stop_copy(SAFETY_PAUSE + message);
}

// ---- activation, pause and the manual pass ----

json::Value WebCopyController::toggle_copy() {
  namespace engine = app::engine;
  std::lock_guard hold(_lock);
  if (copy_active) {
    _stop_copy(USER_PAUSE);
    return get_state();
  }
  _enforce_mandatory_update_locked();
  if (_card_order.empty()) throw zorvane::ValueError("Nenhum Profit detectado.");
  const engine::Routes routes = _collect_routes();
  if (const auto lines = engine::unassigned_slave_lines(routes); !lines.empty()) {
    throw zorvane::ValueError(joined(lines, " · "));
  }
  const std::vector<engine::MasterGroup> groups = engine::active_master_groups(routes);
  if (groups.empty()) throw zorvane::ValueError(engine::INCOMPLETE_ROUTES);
  engine::check_master_labels(routes);
  if (const auto unready = engine::first_unready_terminal(groups, capabilities)) {
    throw zorvane::RuntimeError("Profit PID " + std::to_string(unready->pid) + " (" + unready->family +
                                ") não está liberado para envio: " + unready->reason);
  }
  // Before the links file is read: a second program would rewrite it and
  // copy the same orders again.
  if (!copy_instance_.try_acquire()) throw zorvane::RuntimeError(engine::OTHER_INSTANCE_COPYING);
  std::vector<std::string> notes;
  try {
    // What the last passes could not save comes first: reading the files
    // again must not lose it.
    engine::save_held_copies(*this);
    engine::SettledCopies settled =
        engine::settle_stored_copies(*this, engine::load_stored_copies(_link_path), routes, groups);
    notes = std::move(settled.notes);
    std::optional<std::string> refusal = settled.refusal;
    if (!refusal) refusal = engine::reconcile_order_links(*this, engine::route_multipliers(groups), notes);
    for (const std::string& note : notes) _log_event(note);
    if (refusal) {
      status = *refusal;
      throw zorvane::RuntimeError(*refusal);
    }
    engine::take_baseline(*this, groups);
  } catch (...) {
    copy_instance_.release();
    throw;
  }
  activated_since_detection_ = true;
  _stop_reason.clear();
  copy_active = true;
  _log_event("CÓPIA ATIVADA");
  status = _real_accounts_detected ? "Cópia ativada (Conta Real). Monitorando posições e novas ordens abertas."
                                   : "Cópia ativada (Simulador). Monitorando posições e novas ordens abertas.";
  for (const std::string& note : notes) status += " " + note;
  _start_polling_thread();
  return get_state();
}

StateAndMessage WebCopyController::sync_now() {
  std::lock_guard hold(_lock);
  _enforce_mandatory_update_locked();
  // Without an activation the engine knows neither the stored links nor
  // the standing master orders, and would copy those again.
  if (!activated_since_detection_) throw zorvane::RuntimeError(app::engine::ACTIVATE_BEFORE_SYNC);
  // While paused the lock is not held: a pass now would copy beside another
  // program that copies.
  const bool borrowed = !copy_instance_.held();
  if (borrowed && !copy_instance_.try_acquire()) throw zorvane::RuntimeError(OTHER_INSTANCE_SYNCING);
  struct GiveBack {
    app::engine::CopyInstanceLock& lock;
    bool borrowed;
    ~GiveBack() {
      if (borrowed) lock.release();
    }
  } give_back{copy_instance_, borrowed};

  std::vector<std::string> actions;
  try {
    actions = app::engine::_sync_once(*this);
  } catch (const zorvane::OrderTemporarilyUnavailable&) {
    throw;
  } catch (...) {
    // A failed pass leaves the engine where a polled one would: an active
    // copy must not go on past it.
    if (copy_active) pause_after_failed_pass_locked(std::current_exception());
    throw;
  }
  const std::string message =
      actions.empty() ? "Posições e ordens já estão sincronizadas." : "Sincronizado: " + joined(actions, " | ");
  status = message;
  return {get_state(), message};
}

}  // namespace ui_web
