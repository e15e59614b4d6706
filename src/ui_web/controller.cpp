#include "ui_web/controller.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "app/diagnostics_log.hpp"
#include "app/paths.hpp"
#include "ui_web/web_host.hpp"
#include "zorvane/config.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace ui_web {
namespace {

constexpr std::chrono::seconds MAINTENANCE_PERIOD{60};

long process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

std::string display_alias(const WebCard& card) { return app::engine::card_label(card.instance, card.alias); }

WebCopyController::WebCopyController(ControllerOptions options) {
  update_manager = options.update_manager ? options.update_manager : std::make_shared<zorvane::UpdateManager>();
  config_path_ = options.config_path;
  try {
    const json::Value plan = options.config_path ? zorvane::config::load(*options.config_path)
                                                 : zorvane::config::load();
    bindings = plan.at("bindings");
  } catch (const zorvane::ValueError& e) {
    bindings = json::Value::array();
    config_error = e.what();
  } catch (const zorvane::OsError& e) {
    bindings = json::Value::array();
    config_error = e.what();
  }
  background_cancel = [flag = detail::Flag(true)] { return flag.get(); };
  _link_path = options.link_path ? *options.link_path : app::_default_link_path();
  _log_event("INÍCIO_WEB pid=" + std::to_string(process_id()) +
             " portátil=" + (app::packaging_markers().frozen ? "True" : "False") +
             " vínculos=" + zorvane::file_io::path_text(_link_path));
  _inactive_order_links.emplace();
  _update_card_telemetry = [this](platform::Pid pid, const app::engine::Snapshots& snaps) {
    update_card_telemetry_locked(pid, snaps);
  };
  initializing = !options.auto_refresh;
  status = initializing ? "Conectando às instâncias do Profit no Simulador..."
                        : "Pronto para verificar instâncias do Profit no Simulador.";
  logo_data_uri = options.logo_path ? _load_logo_data_uri(*options.logo_path) : _load_logo_data_uri();
  if (options.start_background_checks) _start_maintenance_thread();
  if (options.auto_refresh) {
    try {
      refresh();
    } catch (...) {
      shutdown();
      throw;
    }
  }
}

WebCopyController::~WebCopyController() { shutdown(); }

void WebCopyController::_log_event(std::string_view message) noexcept {
  app::append_diagnostics_line(_link_path, "app_events.log", message);
}

void WebCopyController::_start_maintenance_thread() {
  if (maintenance_alive_ && maintenance_alive_->load()) return;
  // An ended thread is joined before its slot is reused.
  _maintenance_thread.join();
  _maintenance_stop.clear();
  maintenance_alive_ = std::make_shared<std::atomic<bool>>(true);
  _maintenance_thread = platform::api().start_thread("veltrano-maintenance", [this, alive = maintenance_alive_] {
    _maintenance_loop();
    alive->store(false);
  });
}

void WebCopyController::_maintenance_loop() {
  const auto check = [this](bool only_when_due) {
    try {
      if (!only_when_due || update_manager->should_auto_check()) update_manager->check_now();
    } catch (const std::exception&) {
      // An update check never disturbs the interface; the manager keeps its error.
    }
  };
  check(false);
  while (!_maintenance_stop.wait_for(MAINTENANCE_PERIOD)) check(true);
}

void WebCopyController::shutdown() {
  shutting_down_ = true;
  _maintenance_stop.set();
  _poll_stop.set();
  // Every polling thread is waited for, however long its pass takes: a pass
  // cut off at exit could leave a copy sent and its link unsaved.
  std::vector<platform::Thread> threads;
  {
    std::lock_guard threads_hold(poll_threads_mutex_);
    threads.push_back(std::move(_poll_thread));
    poll_run_.reset();
    for (auto& [run, thread] : retired_polls_) threads.push_back(std::move(thread));
    retired_polls_.clear();
  }
  for (platform::Thread& thread : threads) thread.join();
  _maintenance_thread.join();
}

void WebCopyController::_stop_copy(const std::string& message) {
  std::lock_guard hold(_lock);
  copy_active = false;
  _stop_reason = message;
  _poll_stop.set();
  copy_instance_.release();
  _log_event("PAUSA " + message);
  status = message;
}

void WebCopyController::_enforce_mandatory_update_locked() {
  if (update_manager->has_update() && update_manager->mandatory()) {
    throw zorvane::RuntimeError("Atualização obrigatória v" + update_manager->latest_version() +
                                " disponível. Instale a atualização para continuar operando.");
  }
}

app::engine::Routes WebCopyController::_collect_routes() {
  std::lock_guard hold(_lock);
  _reconcile_sources_locked();
  std::vector<app::engine::RouteCard> route_cards;
  route_cards.reserve(_card_order.size());
  for (const platform::Pid pid : _card_order) {
    const auto it = cards_state.find(pid);
    if (it == cards_state.end()) continue;
    const WebCard& card = it->second;
    app::engine::RouteCard route_card{card.instance, card.alias, {}};
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      route_card.families[f] = {card.roles[f], card.multipliers[f], card.sources[f]};
    }
    route_cards.push_back(std::move(route_card));
  }
  return app::engine::collect_routes(route_cards);
}

}  // namespace ui_web
