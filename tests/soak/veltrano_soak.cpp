// veltrano_soak: the copy engine as the product runs it (hosted by the web
// controller, its polling thread on a simulated desktop with one shared
// market) under a seeded stream of master actions, market moves, a user's
// own orders and faults, checked against what a trader relies on (tests
// only, Linux).
//
//   veltrano_soak [--seed N] [--actions N] [--faults default|none|KIND=P,...]
//                 [--mix full|no_fills|cancels|open] [--check-every N] [--quiet] [--data DIR]
//
// The program's files (config.json, order_links.json, order_intents.json,
// diagnostics/) go to a temporary folder removed at the end, or to DIR,
// kept.
//
// One master (M) and five slaves (S1..S5, multipliers 1, 2, 0,5, 3 and 1) in
// both families, every terminal seeing the market after its own delay.
// Before each step the fault plan is drawn: each kind is injected with its
// probability (KIND=P sets one, the rest keep their defaults; "none" sets
// them all to 0). Then, at a random time 0.1-2.5 s later, the master places
// a limit or stop order, moves or cancels one, trades at market or puts its
// strategy's exit pair (OCO) on a position, or the market jumps to a
// standing order's price; now and then the user places or cancels an order
// of his own in a slave. The market fills, partly fills and triggers
// orders all along ("full"; "no_fills" holds the market still and leaves
// out the exits, "cancels" the moves too, "open" keeps placing and trading
// at market). The user does only what the program's messages ask: when
// copying pauses he detects again and reactivates a while later, and when
// a message asks him to cancel an order by hand he does.
//
// After every step: no slave holds two open copies of one master order, and
// no order the program did not place (the user's own) was cancelled or
// changed by it.
// Every --check-every steps and at the end the faults stop, the market is
// held, copying is reactivated and left to settle, and then: every open
// slave order the program placed is linked to an open master order with
// the master's terms scaled; every slave's family net is the master's
// scaled net; order_links.json loads and holds exactly the engine's links;
// every master order placed while copying stayed active, other than the
// strategy's exits, has its copy wherever the scaled quantity is not 0.
//
// Same seed, same run: the last line is a digest of the whole event log.
// Exit status 0 when every check held, 1 with the seed and the first broken
// check and the events before it, 2 for bad arguments.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/intents.hpp"
#include "platform/launcher.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/utf16.hpp"
#include "zorvane/vcl_reader/singletons.hpp"
#include "zorvane/adapter/ticket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Value = zorvane::json::Value;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderDef;
using platform::sim::OrderRecord;
using platform::sim::Side;
using platform::sim::Target;
using platform::sim::TimelineAction;
using Millis = std::chrono::milliseconds;

// ---- the set-up ----

constexpr platform::Pid MASTER_PID = 5100;
constexpr std::size_t MAX_STANDING = 12;
constexpr std::size_t MAX_USER_ORDERS = 3;  // per slave
const char* const MASTER = "M";

struct Slave {
  std::string name;
  platform::Pid pid;       // at the start; a restart may move it
  std::string multiplier;  // as typed on the card
  std::int64_t halves;     // the multiplier in halves, for the soak's own scaling
};
const std::vector<Slave> SLAVES{
    {"S1", 5201, "1", 2}, {"S2", 5202, "2", 4}, {"S3", 5203, "0,5", 1}, {"S4", 5204, "3", 6}, {"S5", 5205, "1", 2},
};

struct Family {
  const char* name;
  const char* contract;
  double start;
  double tick;
};
const Family FAMILIES[] = {{"WIN", "WINZ25", 128000.0, 5.0}, {"WDO", "WDOF26", 5150.0, 0.5}};

// Master orders stand this many ticks from the master's price or more: a
// copy's ticket, which tells limit from stop by its own terminal's price,
// sees the price at most 2 s later, and the market moves 2 ticks a step.
constexpr int NEAREST_TICKS = 12;
constexpr int FARTHEST_TICKS = 60;
// The user's own orders stand far away, where the market does not go.
constexpr int USER_TICKS = 300;

// The quantity a slave is owed: truncated toward zero, never a fraction.
std::int64_t scaled(std::int64_t quantity, std::int64_t halves) {
  const std::int64_t magnitude = (quantity < 0 ? -quantity : quantity) * halves / 2;
  return quantity < 0 ? -magnitude : magnitude;
}

platform::sim::ScenarioBuilder desktop_scenario(std::uint64_t seed) {
  platform::sim::ScenarioBuilder b;
  for (const auto& f : FAMILIES) {
    b.last_price(f.contract, f.start);
    b.market_contract(f.contract, platform::sim::ContractDef{f.start, f.tick, 500ms, 2});
  }
  b.market_seed(seed * 31 + 7);
  const auto add = [&b](const std::string& name, platform::Pid pid) {
    const std::string exe = "C:\\Profit\\" + name + "\\profitpro.exe";
    b.terminal(name)
        .pid(pid)
        .title(u"ProfitPro - " + std::u16string(name.begin(), name.end()))
        .image_path(std::u16string(exe.begin(), exe.end()))
        .account("main", "A" + name)
        .position("WINZ25", 0)
        .position("WDOF26", 0)
        .chart("WINZ25")
        .chart("WDOF26")
        .order_list();
  };
  add(MASTER, MASTER_PID);
  for (const auto& s : SLAVES) add(s.name, s.pid);
  return b;
}

// ---- the fault plan ----

enum class Fault {
  hung_ui_thread,
  refused_post,
  post_failed_but_delivered,
  late_order_id,
  missing_order_id,
  rejected_order,
  popup_never_opens,
  failing_read,
  short_read,
  terminal_restart,
  terminal_restart_new_pid,
  links_unwritable,
  program_killed_while_saving,
};
const std::vector<std::pair<Fault, const char*>> FAULT_NAMES{
    {Fault::hung_ui_thread, "hung_ui_thread"},
    {Fault::refused_post, "refused_post"},
    {Fault::post_failed_but_delivered, "post_failed_but_delivered"},
    {Fault::late_order_id, "late_order_id"},
    {Fault::missing_order_id, "missing_order_id"},
    {Fault::rejected_order, "rejected_order"},
    {Fault::popup_never_opens, "popup_never_opens"},
    {Fault::failing_read, "failing_read"},
    {Fault::short_read, "short_read"},
    {Fault::terminal_restart, "terminal_restart"},
    {Fault::terminal_restart_new_pid, "terminal_restart_new_pid"},
    {Fault::links_unwritable, "links_unwritable"},
    {Fault::program_killed_while_saving, "program_killed_while_saving"},
};
const char* fault_name(Fault f) {
  for (const auto& [fault, name] : FAULT_NAMES)
    if (fault == f) return name;
  return "?";
}

// Per step.
std::map<Fault, double> default_fault_rates() {
  return {
      {Fault::hung_ui_thread, 0.03},        {Fault::refused_post, 0.03},
      {Fault::post_failed_but_delivered, 0.02}, {Fault::late_order_id, 0.04},
      {Fault::missing_order_id, 0.01},      {Fault::rejected_order, 0.02},
      {Fault::popup_never_opens, 0.02},     {Fault::failing_read, 0.04},
      {Fault::short_read, 0.02},            {Fault::terminal_restart, 0.01},
      {Fault::terminal_restart_new_pid, 0.005}, {Fault::links_unwritable, 0.005},
      {Fault::program_killed_while_saving, 0.01},
  };
}

std::map<Fault, double> parse_fault_plan(const std::string& text) {
  std::map<Fault, double> rates = default_fault_rates();
  if (text == "default") return rates;
  if (text == "none") {
    for (auto& [fault, rate] : rates) rate = 0.0;
    return rates;
  }
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("fault plan item without '=': " + item);
    const std::string name = item.substr(0, eq);
    const auto known = std::ranges::find_if(FAULT_NAMES, [&](const auto& f) { return name == f.second; });
    if (known == FAULT_NAMES.end()) throw std::invalid_argument("unknown fault kind " + name);
    const double p = std::stod(item.substr(eq + 1));
    if (!(p >= 0.0 && p <= 1.0)) throw std::invalid_argument("a probability is between 0 and 1: " + item);
    rates[known->first] = p;
  }
  return rates;
}

// ---- arguments ----

struct Arguments {
  std::uint64_t seed = 1;
  int actions = 300;
  std::map<Fault, double> faults = default_fault_rates();
  std::string mix = "full";
  int check_every = 25;
  bool quiet = false;
  std::optional<fs::path> data;  // kept after the run; none: a temporary folder
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--seed") {
      a.seed = std::stoull(value());
    } else if (arg == "--actions") {
      a.actions = std::stoi(value());
    } else if (arg == "--faults") {
      a.faults = parse_fault_plan(value());
    } else if (arg == "--mix") {
      a.mix = value();
      if (a.mix != "full" && a.mix != "no_fills" && a.mix != "cancels" && a.mix != "open")
        throw std::invalid_argument("--mix is full, no_fills, cancels or open");
    } else if (arg == "--check-every") {
      a.check_every = std::max(1, std::stoi(value()));
    } else if (arg == "--data") {
      a.data = value();
    } else if (arg == "--quiet") {
      a.quiet = true;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  return a;
}

// A check that failed: what, and the event it was found after.
struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The program dies in the middle of a save: thrown from inside it, of no
// kind it knows, so that nothing it does after the write can happen.
struct Killed {};


std::string price_text(double p) {
  std::ostringstream out;
  out.precision(10);
  out << p;
  return out.str();
}

// The terms a copy is matched by.
struct Terms {
  std::string asset;
  std::uint8_t side = 0;
  std::uint8_t type = 0;
  double price = 0.0;
  double stop_price = 0.0;
  auto operator<=>(const Terms&) const = default;
};
Terms terms_of(const OrderRecord& o) {
  return Terms{zorvane::utf16::to_utf8(o.asset), o.side, o.order_type, o.price,
               o.order_type == 4 ? o.stop_price : 0.0};
}
std::string describe(const Terms& t, std::int64_t quantity) {
  return std::string(t.side == 1 ? "buy " : "sell ") + std::to_string(quantity) + " " + t.asset +
         (t.type == 4 ? " stop " + price_text(t.stop_price) + " limit " : " limit ") + price_text(t.price);
}
std::string describe(const OrderRecord& o) {
  return describe(terms_of(o), o.leaves_quantity) + " (Profit " + std::to_string(o.profit_id) + ", id '" +
         zorvane::utf16::to_utf8(o.order_id) + "', status " + std::to_string(o.status) + ")";
}

class Soak {
 public:
  explicit Soak(const Arguments& arguments)
      : args_(arguments), desktop_(arguments.seed), random_(arguments.seed * 7919 + 17) {
    data_ = arguments.data ? *arguments.data : make_folder();
    // Files left by another run would make this one another run.
    if (fs::exists(data_) && !fs::is_empty(data_))
      throw std::invalid_argument("--data names a folder that is not empty: " + data_.string());
    fs::create_directories(data_);
    scenario_ = desktop_scenario(arguments.seed).build(desktop_);
    market().hold(args_.mix != "full");
    zorvane::file_io::set_replace_hook(
        [this](const fs::path& target, const fs::path& temp) { on_save(target, temp); });
    desktop_.advance(1s);
    start_program();
  }

  ~Soak() {
    zorvane::file_io::set_replace_hook({});
    stop_program();
    scenario_.reset();
    std::error_code ignored;
    if (!args_.data) fs::remove_all(data_, ignored);
  }

  int run() {
    try {
      for (int k = 1; k <= args_.actions; ++k) {
        inject_faults();
        desktop_.advance(Millis(uniform(100, 2500)));
        after_kill();
        step(k);
        after_kill();
        after_step();
        check_always();
        note_unlinked();
        if (k % args_.check_every == 0 || k == args_.actions) settle_and_check();
      }
    } catch (const Broken& e) {
      report_failure(e.what());
      return 1;
    }
    summary();
    return 0;
  }

 private:
  platform::sim::Market& market() { return *scenario_->market(); }
  platform::Pid pid_of(const std::string& name) { return scenario_->terminal(name).pid(); }

  // ---- the program, as the user starts it ----

  static fs::path make_folder() {
    std::string pattern = (fs::temp_directory_path() / "veltrano-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
  }

  void start_program() {
    ui_web::ControllerOptions options;
    options.auto_refresh = false;
    zorvane::UpdateManager::Options updates;
    updates.storage_path = data_ / "updater.json";
    updates.download_dir = data_ / "updates";
    updates.http_get = [](const std::string&) -> Value { throw zorvane::OsError("sem rede no soak"); };
    updates.http_download = [](const std::string&, const fs::path&) { throw zorvane::OsError("sem rede no soak"); };
    updates.launcher = std::make_shared<platform::RecordingLauncher>();
    updates.frozen = false;
    options.update_manager = std::make_shared<zorvane::UpdateManager>(updates);
    options.link_path = data_ / "order_links.json";
    options.config_path = data_ / "config.json";
    options.logo_path = data_ / "Veltrano.png";
    controller_ = std::make_unique<ui_web::WebCopyController>(options);
    activate();
  }

  void stop_program() {
    if (!controller_) return;
    kill_armed_ = 0;
    controller_->shutdown();
    controller_.reset();
  }

  // Detects, sets every card as the user keeps them, and starts copying;
  // false (the refusal noted) when copying does not start.
  bool activate() {
    ui_web::WebCopyController& web = *controller_;
    ++user_["detect and reactivate"];
    try {
      web.refresh();
      std::lock_guard hold(web._lock);
      web.update_card(MASTER_PID, Value{{"alias", MASTER}, {"roles", {{"WIN", "MASTER"}, {"WDO", "MASTER"}}}});
      for (const auto& s : SLAVES) {
        web.update_card(pid_of(s.name), Value{{"alias", s.name},
                                              {"roles", {{"WIN", "SLAVE"}, {"WDO", "SLAVE"}}},
                                              {"sources", {{"WIN", MASTER}, {"WDO", MASTER}}},
                                              {"multipliers", {{"WIN", s.multiplier}, {"WDO", s.multiplier}}}});
      }
      web.toggle_copy();
    } catch (const zorvane::Error& e) {
      ++refusals_[pause_kind(e.kind_name() + std::string(": ") + e.what())];
      event("activation refused: " + std::string(e.what()));
      last_refusal_ = e.what();
      cancel_as_told(e.what());
      return false;
    } catch (const Killed&) {
      event("the program died while activating");
      return false;
    }
    ++activations_;
    last_refusal_.clear();
    event("copying active (activation " + std::to_string(activations_) + ")");
    return true;
  }

  // The messages that ask the user to cancel an order by hand, and how he
  // finds it: the slave order a link names, or the orders a message lists.
  void cancel_as_told(const std::string& message) {
    // An order the terminal made of a copy's click with other terms, or
    // the user's that only resembles it: the message says how it differs,
    // never asks him to cancel it, and it is his from then on.
    static const std::regex lookalike(
        R"(a ordem \S+ \(Profit (\d+)\) no Profit PID (\d+) tem o lado, a quantidade e o preço da cópia)");
    for (auto l = std::sregex_iterator(message.begin(), message.end(), lookalike); l != std::sregex_iterator(); ++l) {
      const std::string name = pid_name(std::stoll((*l)[2]));
      if (!name.empty()) told_lookalikes_.insert({name, std::stoll((*l)[1])});
    }
    static const std::regex closed_master(
        R"(a ordem (\S+) do master foi encerrada, mas a ordem vinculada no Profit PID (\d+))");
    static const std::regex doubtful(R"(no Profit PID (\d+) que podem ser sua cópia: (.*)\. Cancele)");
    static const std::regex closed_masters(
        R"(ordens do master encerradas com ordens vinculadas ainda abertas: (.*)\. Cancele)");
    static const std::regex copies_without_master(R"((\S+) no Profit PID (\d+) \(ordem \S+ do master\))");
    std::smatch m;
    if (std::regex_search(message, m, closed_masters)) {
      // Several: "{order} (Profit PID {a}, Profit PID {b}); {order} (...)".
      const std::string list = m[1];
      static const std::regex entry(R"((\S+) \(([^)]*)\))");
      static const std::regex pid(R"(Profit PID (\d+))");
      const auto links = zorvane::load_order_links(data_ / "order_links.json");
      for (auto e = std::sregex_iterator(list.begin(), list.end(), entry); e != std::sregex_iterator(); ++e) {
        const std::string master_order = (*e)[1];
        const std::string pids = (*e)[2];
        for (auto p = std::sregex_iterator(pids.begin(), pids.end(), pid); p != std::sregex_iterator(); ++p) {
          const std::int64_t slave = std::stoll((*p)[1]);
          for (const auto& link : links) {
            if (link.master_order_id == master_order && link.slave_pid == slave)
              cancel_by_hand(slave, link.slave_profit_id);
          }
        }
      }
    } else if (message.find("Cancele essas cópias no Profit") != std::string::npos) {
      // Copies found by their broker ids whose master order is not there.
      for (auto c = std::sregex_iterator(message.begin(), message.end(), copies_without_master);
           c != std::sregex_iterator(); ++c) {
        const std::int64_t slave = std::stoll((*c)[2]);
        const std::string name = pid_name(slave);
        if (name.empty()) continue;
        for (const auto& o : scenario_->terminal(name).orders()) {
          if (zorvane::utf16::to_utf8(o.order_id) == (*c)[1].str() && o.is_open()) cancel_by_hand(slave, o.profit_id);
        }
      }
    } else if (std::regex_search(message, m, closed_master)) {
      const std::string master_order = m[1];
      const std::int64_t pid = std::stoll(m[2]);
      for (const auto& link : zorvane::load_order_links(data_ / "order_links.json")) {
        if (link.master_order_id == master_order && link.slave_pid == pid) cancel_by_hand(pid, link.slave_profit_id);
      }
    } else if (message.find("Cancele essa ordem no Profit") != std::string::npos) {
      static const std::regex named(R"(Profit PID (\d+).*\(Profit (\d+)\)|\(Profit (\d+)\) no Profit PID (\d+))");
      if (std::regex_search(message, m, named)) {
        if (m[1].matched)
          cancel_by_hand(std::stoll(m[1]), std::stoll(m[2]));
        else
          cancel_by_hand(std::stoll(m[4]), std::stoll(m[3]));
      }
    } else if (std::regex_search(message, m, doubtful)) {
      // He cancels those that are not his own but the first: one of them is
      // the copy, and any of them will do for an order of equal terms.
      const std::int64_t pid = std::stoll(m[1]);
      const std::string list = m[2];
      static const std::regex profit(R"(\(Profit (\d+)\))");
      bool first = true;
      for (auto it = std::sregex_iterator(list.begin(), list.end(), profit); it != std::sregex_iterator(); ++it) {
        const std::int64_t id = std::stoll((*it)[1]);
        if (user_orders_.contains({pid_name(pid), id})) continue;
        if (first) {
          first = false;
          continue;
        }
        cancel_by_hand(pid, id);
      }
    }
  }

  std::string pid_name(std::int64_t pid) {
    for (const auto& s : SLAVES) {
      if (pid_of(s.name) == pid) return s.name;
    }
    return "";
  }

  void cancel_by_hand(std::int64_t pid, std::int64_t profit_id) {
    const std::string name = pid_name(pid);
    if (name.empty()) return;
    try {
      scenario_->terminal(name).cancel_by_profit_id(profit_id);
      manual_cancels_.emplace_back(name, profit_id);
      ++user_["cancel an order by hand, as a message asked"];
      acted_ = true;
      event("the user cancels " + name + "'s order " + std::to_string(profit_id) + " by hand");
    } catch (const std::exception& e) {
      event(std::string("the user cannot cancel it: ") + e.what());
    }
  }

  bool waiting() {
    std::lock_guard hold(controller_->_lock);
    return controller_->status.rfind("Cópia ativa; aguardando", 0) == 0;
  }

  bool copying() {
    std::lock_guard hold(controller_->_lock);
    return controller_->copy_active;
  }

  // After each step: what the status line says now, when it changed; a
  // pause is noted; the user reactivates a while later.
  void after_step() {
    note_status();
    check_always();  // an order hit by the step's cancel, before the user resumes
    for (auto& [key, c] : collateral_) {
      if (c.named) continue;
      const std::string reason = pause_reason();
      if (reason.find("atingiu também") == std::string::npos ||
          reason.find(" " + std::to_string(key.second) + " (") == std::string::npos)
        continue;  // the pass that cancelled it may still be running
      c.named = true;
      event("the program cancelled " + key.first + "'s own order " + std::to_string(key.second) +
            " and the pause names it");
    }
    if (copying()) return;
    const std::string reason = pause_reason();
    if (activations_ != paused_after_) {
      paused_after_ = activations_;
      ++pauses_[pause_kind(reason)];
      event("copying paused: " + reason);
      cancel_as_told(reason);
    }
    if (uniform(0, 2) == 0) return;  // the user notices it later
    activate();
  }

  void note_status() {
    std::string now;
    {
      std::lock_guard hold(controller_->_lock);
      now = controller_->status;
    }
    if (now == last_status_) return;
    last_status_ = now;
    event("status: " + (now.size() > 300 ? now.substr(0, 300) + "..." : now));
  }

  std::string pause_reason() {
    std::lock_guard hold(controller_->_lock);
    return controller_->_stop_reason.empty() ? controller_->status : controller_->_stop_reason;
  }

  // The reason without the details that vary (pids, ids, prices).
  static std::string pause_kind(const std::string& reason) {
    std::string kind;
    for (char c : reason) {
      if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
        if (kind.empty() || kind.back() != '#') kind += '#';
      } else {
        kind += c;
      }
    }
    return kind.size() > 200 ? kind.substr(0, 200) : kind;
  }

  // ---- saves: a kill in the middle of one, or a folder that refuses them ----

  void on_save(const fs::path& target, const fs::path& temp) {
    const std::string file = target.filename().string();
    if (file != "order_links.json" && file != "order_intents.json") return;
    if (unwritable_) throw zorvane::OsError("[Errno 30] Read-only file system: '" + target.string() + "'", 30);
    if (kill_armed_ == 0 || --kill_armed_ != 0) return;
    // The write in flight is lost: the file stays as it was, the temporary
    // file beside it torn.
    std::error_code ignored;
    fs::resize_file(temp, fs::file_size(temp, ignored) / 2, ignored);
    killed_ = true;
    throw Killed{};
  }

  void after_kill() {
    if (!killed_) return;
    killed_ = false;
    event("fault: the program is killed while saving " + std::string("its files") + "; it starts again");
    paused_after_ = activations_;
    ++pauses_["programa reiniciado"];
    stop_program();
    start_program();
  }

  // ---- faults ----

  void inject_faults() {
    for (const auto& [fault, rate] : args_.faults) {
      if (rate <= 0.0 || std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= rate) continue;
      const Slave& slave = SLAVES[static_cast<std::size_t>(uniform(0, static_cast<int>(SLAVES.size()) - 1))];
      const Target at = Target::process(pid_of(slave.name));
      auto& plan = desktop_.faults();
      const auto rule = [&](Call call, FaultAction action, std::uint64_t nth = 1) {
        rules_.push_back({fault, plan.add(call, at, Occurrence::nth(nth), std::move(action))});
      };
      switch (fault) {
        case Fault::hung_ui_thread:
          rule(Call::post_message, FaultAction::hang(Millis(uniform(500, 8000))), static_cast<std::uint64_t>(uniform(1, 6)));
          break;
        case Fault::refused_post:
          rule(Call::post_message, FaultAction::fail(), static_cast<std::uint64_t>(uniform(1, 6)));
          break;
        case Fault::post_failed_but_delivered:
          rule(Call::post_message, FaultAction::report_failure(), static_cast<std::uint64_t>(uniform(1, 6)));
          break;
        case Fault::late_order_id:
          rule(Call::order_placed, FaultAction::terminal(FaultAction::Kind::delay_order_id, Millis(uniform(300, 6000))));
          break;
        case Fault::missing_order_id:
          rule(Call::order_placed, FaultAction::terminal(FaultAction::Kind::withhold_order_id));
          break;
        case Fault::rejected_order:
          rule(Call::order_placed, FaultAction::terminal(FaultAction::Kind::reject_order));
          break;
        case Fault::popup_never_opens: {
          auto& switches = scenario_->terminal(slave.name).options().switches;
          switches.popups = platform::sim::PopupMode::none;
          popups_off_.insert(slave.name);
          ++injected_[fault];
          event("fault: pop-up menus of " + slave.name + " never open");
          break;
        }
        case Fault::failing_read: {
          // The master's reads too: a baseline or a pass that cannot read it.
          const bool master = uniform(0, 2) == 0;
          rules_.push_back({fault, plan.add(Call::read_memory, master ? Target::process(MASTER_PID) : at,
                                            Occurrence::nth(static_cast<std::uint64_t>(uniform(1, 40))),
                                            FaultAction::fail())});
          break;
        }
        case Fault::short_read:
          rule(Call::read_memory, FaultAction::short_transfer(8), static_cast<std::uint64_t>(uniform(1, 40)));
          break;
        case Fault::terminal_restart:
          scenario_->terminal(slave.name).restart(Millis(uniform(1000, 5000)));
          ++injected_[fault];
          event("fault: " + slave.name + " restarts");
          break;
        case Fault::terminal_restart_new_pid: {
          // The user starts the terminal again: it comes back under another pid.
          const platform::Pid next = pid_of(slave.name) + 1000;
          scenario_->terminal(slave.name).restart(Millis(uniform(1000, 5000)), next);
          ++injected_[fault];
          event("fault: " + slave.name + " restarts as PID " + std::to_string(next));
          break;
        }
        case Fault::links_unwritable:
          unwritable_ = true;
          ++injected_[fault];
          event("fault: the data folder refuses writes for a while");
          break;
        case Fault::program_killed_while_saving:
          // At one of its next saves of the links or the records.
          kill_armed_ = uniform(1, 4);
          ++injected_[fault];
          event("fault: the program will die in the middle of a save");
          break;
      }
    }
    if (unwritable_ && uniform(0, 9) == 0) {
      unwritable_ = false;
      event("the data folder takes writes again");
    }
  }

  void clear_faults() {
    auto& plan = desktop_.faults();
    for (const auto& [fault, id] : rules_) {
      injected_[fault] += plan.fired(id);
      plan.remove(id);
    }
    rules_.clear();
    for (const auto& name : popups_off_) scenario_->terminal(name).options().switches.popups = platform::sim::PopupMode::normal;
    popups_off_.clear();
    unwritable_ = false;
    kill_armed_ = 0;
  }

  // ---- the master, the market and the user ----

  struct MasterOrder {
    std::string name;
    const Family* family;
    std::set<Terms> every_terms;  // every price it has stood at
    std::uint64_t placed_in = 0;  // the activation it was placed in (0: none)
    bool exit_leg = false;        // the terminal's own exit order: never copied
    bool oco_done = false;
  };

  static bool standing(const OrderRecord& o) { return o.is_open() && o.leaves_quantity > 0; }

  // A level NEAREST..FARTHEST ticks from the master's price (farther for
  // the user's), on the side that keeps a limit a limit and a stop a stop,
  // where no order stands: copies are told apart by their terms.
  double fresh_price(const Family& f, Side side, bool stop, bool user = false) {
    const bool above = (side == Side::buy) == stop;
    // From the farthest price any terminal sees or is about to see.
    double low = market().price(f.contract), high = low;
    for (const std::string name : {"M", "S1", "S2", "S3", "S4", "S5"}) {
      low = std::min(low, market().seen_price(name, f.contract));
      high = std::max(high, market().seen_price(name, f.contract));
    }
    std::set<double> taken;
    for (const auto& [name, o] : master_book()) {
      if (standing(o)) taken.insert(o.order_type == 4 ? o.stop_price : o.price);
    }
    for (const auto& s : SLAVES) {
      for (const auto& o : scenario_->terminal(s.name).orders()) {
        if (o.is_open()) taken.insert(o.order_type == 4 ? o.stop_price : o.price);
      }
    }
    const int near = user ? USER_TICKS : NEAREST_TICKS;
    const int far = user ? USER_TICKS + 100 : FARTHEST_TICKS;
    for (int attempt = 0; attempt < 400; ++attempt) {
      const double offset = f.tick * uniform(near, far + attempt);
      const double level = above ? high + offset : low - offset;
      const double beyond = level + (above ? f.tick : -f.tick);
      if (!taken.contains(level) && !taken.contains(beyond) && !taken.contains(level - (above ? f.tick : -f.tick)))
        return level;
    }
    throw std::runtime_error("no free price level");
  }

  // The master's orders of the soak by name, as its book stands now.
  std::map<std::string, OrderRecord> master_book() {
    std::map<std::string, OrderRecord> book;
    for (auto& o : scenario_->terminal(MASTER).orders()) {
      if (orders_.contains(o.name)) book.emplace(o.name, std::move(o));
    }
    return book;
  }

  std::vector<MasterOrder*> master_orders(const std::function<bool(const MasterOrder&, const OrderRecord&)>& keep) {
    std::vector<MasterOrder*> out;
    for (const auto& [name, o] : master_book()) {
      if (keep(orders_.at(name), o)) out.push_back(&orders_.at(name));
    }
    return out;
  }

  void step(int k) {
    const int roll = uniform(0, 99);
    if (roll < 6) {
      user_action();
    } else if (roll < 14 && args_.mix == "full") {
      market_jump();
    } else {
      master_action(k);
    }
  }

  // The market runs to a standing order's price (a fast move), so that
  // fills, partial fills and stop triggers come often.
  void market_jump() {
    const auto targets = master_orders([](const MasterOrder&, const OrderRecord& o) { return standing(o); });
    if (targets.empty()) return;
    const MasterOrder& m = *targets[static_cast<std::size_t>(uniform(0, static_cast<int>(targets.size()) - 1))];
    const OrderRecord o = scenario_->terminal(MASTER).order(m.name);
    const double level = o.order_type == 4 ? o.stop_price : o.price;
    const double through = uniform(0, 2) * m.family->tick;
    const bool up = o.order_type == 4 ? o.side == 1 : o.side == 2;
    market().set_price(m.family->contract, up ? level + through : level - through);
    ++actions_["market_jump"];
    event("the market jumps to " + price_text(market().price(m.family->contract)) + " (" + m.name + ")");
  }

  // The user places an order of his own in a slave, far from the market,
  // or cancels one of them.
  void user_action() {
    const Slave& s = SLAVES[static_cast<std::size_t>(uniform(0, static_cast<int>(SLAVES.size()) - 1))];
    auto& terminal = scenario_->terminal(s.name);
    std::vector<std::int64_t> mine;
    for (const auto& [key, price] : user_orders_) {
      const auto o = terminal.find_order(key.second);
      if (key.first == s.name && o && o->is_open()) mine.push_back(key.second);
    }
    if (!mine.empty() && (mine.size() >= MAX_USER_ORDERS || uniform(0, 2) == 0)) {
      const std::int64_t id = mine[static_cast<std::size_t>(uniform(0, static_cast<int>(mine.size()) - 1))];
      terminal.cancel_by_profit_id(id);
      user_cancelled_.insert({s.name, id});
      ++user_["cancel an order of his own"];
      event("the user cancels his own order " + std::to_string(id) + " in " + s.name);
      return;
    }
    const Family& f = FAMILIES[uniform(0, 1)];
    const Side side = uniform(0, 1) == 0 ? Side::buy : Side::sell;
    OrderDef def = OrderDef::limit(side, f.contract, uniform(1, 3), fresh_price(f, side, false, true));
    const std::string name = "u" + std::to_string(++user_order_count_);
    try {
      const OrderRecord placed = terminal.place(name, def);
      user_orders_[{s.name, placed.profit_id}] = placed.price;
      ++user_["place an order of his own"];
      event("the user places " + describe(terms_of(placed), def.quantity) + " in " + s.name + " (" + name + ")");
    } catch (const std::exception& e) {
      event(std::string("the user cannot place an order: ") + e.what());
    }
  }

  void master_action(int k) {
    using Kind = TimelineAction::Kind;
    auto& master = scenario_->terminal(MASTER);
    TimelineAction a;
    a.terminal = MASTER;
    const int roll = uniform(0, 99);
    const auto pick = [this](std::vector<MasterOrder*> from) -> MasterOrder* {
      if (from.empty()) return nullptr;
      return from[static_cast<std::size_t>(uniform(0, static_cast<int>(from.size()) - 1))];
    };
    const auto working = [](const MasterOrder& m, const OrderRecord& o) { return standing(o) && !m.exit_leg; };
    MasterOrder* target = nullptr;
    if (args_.mix != "open" && roll < 45) {
      if (roll < 18) {
        a.kind = args_.mix == "cancels" ? Kind::cancel : Kind::edit;
        target = pick(master_orders(working));
      } else if (roll < 34) {
        a.kind = Kind::cancel;
        target = pick(master_orders(working));
      } else if (args_.mix == "full") {
        a.kind = Kind::oco_exit;
        target = pick(master_orders([this](const MasterOrder& m, const OrderRecord& o) {
          return !m.exit_leg && !m.oco_done && o.traded_quantity > 0 && o.leaves_quantity == 0 &&
                 scenario_->terminal(MASTER).net(m.family->contract) != 0;
        }));
      }
    }
    // A trader keeps a handful of working orders: beyond MAX_STANDING the
    // master trades at market instead of placing another.
    if (target == nullptr) {
      const bool room = master_orders(working).size() < MAX_STANDING;
      a.kind = roll % 5 == 0 || !room ? Kind::market : Kind::place;
    }
    const Family& f = target != nullptr ? *target->family : FAMILIES[uniform(0, 1)];
    if (target != nullptr) a.order = target->name;
    const OrderRecord current = target != nullptr ? master.order(target->name) : OrderRecord{};
    switch (a.kind) {
      case Kind::place:
      case Kind::market: {
        a.order = "m" + std::to_string(k);
        const Side side = uniform(0, 1) == 0 ? Side::buy : Side::sell;
        const std::int64_t quantity = uniform(1, 4);
        if (a.kind == Kind::market) {
          a.def = OrderDef::limit(side, f.contract, quantity, market().seen_price(MASTER, f.contract));
        } else if (uniform(0, 3) == 0) {
          const double trigger = fresh_price(f, side, true);
          a.def = OrderDef::stop(side, f.contract, quantity, trigger, trigger + (side == Side::buy ? f.tick : -f.tick));
        } else {
          a.def = OrderDef::limit(side, f.contract, quantity, fresh_price(f, side, false));
        }
        break;
      }
      case Kind::edit: {
        const bool stop = current.order_type == 4;
        const Side side = current.side == 1 ? Side::buy : Side::sell;
        const double p = fresh_price(f, side, stop);
        a.price = stop ? p + (side == Side::buy ? f.tick : -f.tick) : p;
        if (stop) a.stop_price = p;
        break;
      }
      case Kind::oco_exit: {
        const Side exit = current.side == 1 ? Side::sell : Side::buy;
        a.price = fresh_price(f, exit, false);
        a.stop_price = fresh_price(f, exit, true);
        break;
      }
      default:
        break;
    }
    try {
      scenario_->run(a);
    } catch (const std::exception& e) {
      event("master action #" + std::to_string(k) + " not carried out: " + e.what());
      return;
    }
    ++actions_[kind_name(a.kind)];
    const bool active = copying();
    if (a.kind == Kind::place) orders_.emplace(a.order, MasterOrder{a.order, &f, {}, active ? activations_ : 0, false, false});
    if (a.kind == Kind::oco_exit) {
      target->oco_done = true;
      for (const char* leg : {".take", ".stop"}) orders_.emplace(a.order + leg, MasterOrder{a.order + leg, &f, {}, 0, true, false});
    }
    note_master_terms();
    event("#" + std::to_string(k) + " master " + kind_name(a.kind) + " " + a.order +
          (a.kind == Kind::place || a.kind == Kind::market ? ": " + describe(terms_of(master.order(a.order)), a.def.quantity)
                                                           : ""));
  }

  static const char* kind_name(TimelineAction::Kind kind) {
    using Kind = TimelineAction::Kind;
    switch (kind) {
      case Kind::place: return "place";
      case Kind::edit: return "move";
      case Kind::cancel: return "cancel";
      case Kind::partial_fill: return "partial_fill";
      case Kind::fill: return "fill";
      case Kind::oco_exit: return "oco_exit";
      case Kind::market: return "market";
    }
    return "?";
  }

  // ---- checks ----

  // Every terms a master order has stood at: the engine's thread moves the
  // clock between the soak's looks, so a move can be accepted and copied
  // and the master moved on before the soak looks again.
  void note_master_terms() {
    for (const auto& [name, o] : master_book()) {
      MasterOrder& m = orders_.at(name);
      const auto note = [&](const Terms& t) {
        if (m.every_terms.insert(t).second && !m.exit_leg) ever_at_[t] = &m;
      };
      for (const auto& h : o.history) {
        if (h.what != "placed" && h.what != "edit accepted") continue;
        OrderRecord then = o;
        then.price = h.price;
        then.stop_price = h.stop_price;
        note(terms_of(then));
      }
      note(terms_of(o));
    }
  }

  // The orders the program placed in a slave: the ticket's, never named.
  static bool placed_by_program(const OrderRecord& o) {
    return o.name.empty() && (o.order_type == 2 || o.order_type == 4) && o.strategy_id <= 0;
  }

  // Holds at every instant, faults or not.
  void check_always() {
    note_master_terms();
    for (const auto& s : SLAVES) {
      std::map<const MasterOrder*, int> copies;
      auto& terminal = scenario_->terminal(s.name);
      for (const auto& o : terminal.orders()) {
        if (!o.is_open() || !placed_by_program(o)) continue;
        const auto m = ever_at_.find(terms_of(o));
        if (m != ever_at_.end() && ++copies[m->second] == 2)
          throw Broken(s.name + " holds two open copies of master order " + m->second->name);
      }
      // The user's own orders: only he cancels them, only the market fills them.
      for (const auto& [key, price] : user_orders_) {
        if (key.first != s.name) continue;
        const auto o = terminal.find_order(key.second);
        if (!o) throw Broken(s.name + "'s own order " + std::to_string(key.second) + " is gone");
        if (o->price != price) throw Broken("the program moved " + s.name + "'s own order " + describe(*o));
        const bool cancelled = o->status == 4;
        if (cancelled && !user_cancelled_.contains(key) && !told_to_cancel(s.name, key.second) &&
            !collateral_.contains(key)) {
          // The one cancel the program cannot rule out: its order closes on
          // its own between the last check and the terminal taking the
          // press, and the item acts on the row that takes its place. It
          // must then be named in a pause before the pass ends.
          collateral_.emplace(key, CollateralCancel{describe(*o), false});
        }
      }
    }
  }

  // Every order the program placed that stood open with no link at the end
  // of a step (a copy whose confirmation failed, say), for the summary.
  void note_unlinked() {
    std::set<std::pair<std::int64_t, std::int64_t>> linked;
    {
      std::lock_guard hold(controller_->_lock);
      for (const auto& link : engine_links()) linked.insert({link.slave_pid, link.slave_profit_id});
    }
    for (const auto& s : SLAVES) {
      const std::int64_t pid = pid_of(s.name);
      for (const auto& o : scenario_->terminal(s.name).orders()) {
        if (!o.is_open() || !placed_by_program(o) || linked.contains({pid, o.profit_id})) continue;
        unlinked_seen_.insert({s.name, o.profit_id});
      }
    }
  }

  // Whether a message asked the user to cancel it (he then did, by hand).
  bool told_to_cancel(const std::string& slave, std::int64_t id) {
    return std::ranges::any_of(manual_cancels_, [&](const auto& c) { return c.first == slave && c.second == id; });
  }

  // The faults stop and the market holds still; copying is reactivated as
  // the user would and left to settle; then every check.
  void settle_and_check() {
    for (const auto& [key, c] : collateral_) {
      if (!c.named)
        throw Broken("the program cancelled " + key.first + "'s own order " + c.order + " and no pause named it");
    }
    clear_faults();
    const bool market_was_held = market().held();
    market().hold(true);
    for (int attempt = 0; attempt < 8;) {
      acted_ = false;
      desktop_.advance(attempt == 0 ? 3s : 10s);
      after_kill();
      if (copying() || activate()) {
        desktop_.advance(15s);
        note_status();
        // Still waiting for an order to be reachable: give it the time
        // after which the program pauses.
        for (int wait = 0; wait < 8 && copying() && waiting(); ++wait) desktop_.advance(5s);
        note_status();
        if (copying()) break;
        const std::string reason = pause_reason();
        ++pauses_[pause_kind(reason)];
        event("copying paused while settling: " + reason);
        cancel_as_told(reason);
      }
      if (!acted_) ++attempt;
    }
    if (!copying()) throw Broken("copying does not stay active without faults: " + pause_reason());
    if (waiting()) throw Broken("the program still waits once settled: " + pause_reason());
    event("settled");
    ++checks_;
    {
      std::lock_guard hold(controller_->_lock);  // no pass runs while the checks read
      check_copies();
      check_positions();
      check_links();
    }
    market().hold(market_was_held);
  }

  // The engine's links, live and inactive.
  std::vector<zorvane::OrderLink> engine_links() {
    std::vector<zorvane::OrderLink> held;
    for (const auto& [key, link] : controller_->_order_links) held.push_back(link);
    if (controller_->_inactive_order_links)
      held.insert(held.end(), controller_->_inactive_order_links->begin(), controller_->_inactive_order_links->end());
    return held;
  }

  void check_copies() {
    const auto book = master_book();
    std::map<std::string, const OrderRecord*> master_by_id;
    for (const auto& [name, o] : book) master_by_id[zorvane::utf16::to_utf8(o.order_id)] = &o;
    const auto links = engine_links();
    for (const auto& s : SLAVES) {
      const std::int64_t pid = pid_of(s.name);
      std::set<std::string> copied;       // master orders with a copy here, open or filled
      std::set<std::string> open_copies;  // with an open one
      for (const auto& o : scenario_->terminal(s.name).orders()) {
        if (!placed_by_program(o)) continue;
        const std::string order_id = zorvane::utf16::to_utf8(o.order_id);
        const auto link = std::ranges::find_if(links, [&](const zorvane::OrderLink& l) {
          return l.slave_pid == pid && l.slave_profit_id == o.profit_id && l.slave_order_id == order_id;
        });
        if (!o.is_open()) {
          if (o.traded_quantity > 0) {
            if (const auto m = ever_at_.find(terms_of(o)); m != ever_at_.end()) copied.insert(m->second->name);
          }
          continue;
        }
        if (link == links.end() && told_lookalikes_.contains({s.name, o.profit_id})) continue;
        if (link == links.end()) {
          ++unlinked_;
          throw Broken(s.name + " keeps an order the program placed with no link: " + describe(o));
        }
        const auto master = master_by_id.find(link->master_order_id);
        if (master == master_by_id.end() || !standing(*master->second))
          throw Broken(s.name + " keeps a copy whose master order " + link->master_order_id + " is not open: " + describe(o));
        const OrderRecord& mo = *master->second;
        if (terms_of(mo) != terms_of(o))
          throw Broken(s.name + " copy " + describe(o) + " is not at the terms of master order " + mo.name + ": " +
                       describe(mo));
        // The copy is what was sent for the order, whatever either traded
        // since: its whole quantity the link's, between the master's rest
        // and its whole, scaled.
        if (o.quantity != link->quantity || link->quantity < scaled(mo.leaves_quantity, s.halves) ||
            link->quantity > scaled(mo.quantity, s.halves))
          throw Broken(s.name + " copy " + describe(o) + " of " + mo.name + " (" + std::to_string(mo.leaves_quantity) +
                       " of " + std::to_string(mo.quantity) + " left) has the wrong quantity");
        if (!open_copies.insert(mo.name).second) throw Broken(s.name + " holds two copies of master order " + mo.name);
        copied.insert(mo.name);
      }
      for (const auto& [name, mo] : book) {
        const MasterOrder& m = orders_.at(name);
        if (m.exit_leg || !standing(mo) || m.placed_in == 0 || m.placed_in != activations_) continue;
        if (scaled(mo.leaves_quantity, s.halves) == 0) continue;
        if (!copied.contains(name)) throw Broken(s.name + " has no copy of master order " + name + " (" + describe(mo) + ")");
      }
    }
  }

  void check_positions() {
    auto& master = scenario_->terminal(MASTER);
    for (const auto& f : FAMILIES) {
      const std::int64_t net = master.net(f.contract);
      for (const auto& s : SLAVES) {
        const std::int64_t have = scenario_->terminal(s.name).net(f.contract);
        if (have != scaled(net, s.halves)) {
          throw Broken(s.name + " " + f.name + " net " + std::to_string(have) + ", master " + std::to_string(net) +
                       " scaled " + std::to_string(scaled(net, s.halves)));
        }
      }
    }
  }

  void check_links() {
    std::vector<zorvane::OrderLink> saved;
    try {
      saved = zorvane::load_order_links(data_ / "order_links.json");
    } catch (const zorvane::Error& e) {
      throw Broken(std::string("order_links.json does not load: ") + e.what());
    }
    std::vector<zorvane::OrderLink> held = engine_links();
    const auto order = [](const zorvane::OrderLink& a, const zorvane::OrderLink& b) {
      return std::tie(a.master_pid, a.master_order_id, a.slave_pid) < std::tie(b.master_pid, b.master_order_id, b.slave_pid);
    };
    std::ranges::sort(saved, order);
    std::ranges::sort(held, order);
    if (saved != held) {
      throw Broken("order_links.json holds " + std::to_string(saved.size()) + " links, the engine " +
                   std::to_string(held.size()) + ", or their terms differ");
    }
  }

  // ---- the record ----

  int uniform(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }

  void event(std::string text) {
    const auto ms = std::chrono::duration_cast<Millis>(desktop_.now()).count();
    std::string line = std::to_string(ms) + " ms  " + text;
    for (char c : line) digest_ = (digest_ ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    if (!args_.quiet) std::cout << line << '\n';
    events_.push_back(std::move(line));
  }

  void report_failure(const std::string& what) {
    std::cout << "\nFAILED, seed " << args_.seed << ": " << what << "\nfound after event " << events_.size()
              << ": " << (events_.empty() ? "(none)" : events_.back()) << "\nthe events before it:\n";
    const std::size_t from = events_.size() > 20 ? events_.size() - 20 : 0;
    for (std::size_t i = from; i < events_.size(); ++i) std::cout << "  " << i + 1 << ". " << events_[i] << '\n';
    std::cout << "the terminals now (their last orders):\n";
    for (const std::string name : {"M", "S1", "S2", "S3", "S4", "S5"}) {
      auto& t = scenario_->terminal(name);
      std::cout << "  " << name << " (PID " << t.pid() << ") nets WINZ25 " << t.net("WINZ25") << ", WDOF26 "
                << t.net("WDOF26") << "\n";
      const auto orders = t.orders();
      for (std::size_t i = orders.size() > 8 ? orders.size() - 8 : 0; i < orders.size(); ++i)
        std::cout << "    " << (orders[i].name.empty() ? "-" : orders[i].name) << " type " << int(orders[i].order_type)
                  << ": " << describe(orders[i]) << "\n";
    }
    std::cout << "replay: veltrano_soak --seed " << args_.seed << " --actions " << args_.actions
              << " --mix " << args_.mix << '\n';
  }

  void summary() {
    clear_faults();
    std::cout << "\nseed " << args_.seed << ": " << args_.actions << " steps, checks passed at " << checks_
              << " settled points, invariant violations: 0\n";
    std::cout << "actions:";
    for (const auto& [kind, n] : actions_) std::cout << ' ' << kind << '=' << n;
    std::cout << "\nmarket fills by terminal:";
    for (const std::string name : {"M", "S1", "S2", "S3", "S4", "S5"}) {
      const auto counts = market().counts(name);
      std::cout << ' ' << name << '=' << counts.fills << '+' << counts.partial_fills << "p";
    }
    std::cout << "\nfaults injected:";
    for (const auto& [fault, n] : injected_) std::cout << ' ' << fault_name(fault) << '=' << n;
    std::cout << "\nactivations: " << activations_ << "\nunlinked orders the program placed: " << unlinked_seen_.size()
              << " stood open with no link at a step's end (until linked, closed or cancelled as a message asked), "
              << unlinked_ << " at settled points\n"
              << "orders of another kind than their copy, named with what differs and left to the user: "
              << told_lookalikes_.size() << "\nuser actions:";
    for (const auto& [what, n] : user_) std::cout << "\n  " << n << "  " << what;
    std::cout << "\nuser's own orders the program cancelled, each named in a pause: " << collateral_.size();
    for (const auto& [key, c] : collateral_) std::cout << "\n  " << key.first << ' ' << c.order;
    std::cout << "\npauses by reason:\n";
    for (const auto& [reason, n] : pauses_) std::cout << "  " << n << "  " << reason << '\n';
    std::cout << "activation refusals:\n";
    for (const auto& [reason, n] : refusals_) std::cout << "  " << n << "  " << reason << '\n';
    std::cout << "digest: " << std::hex << digest_ << std::dec << '\n';
  }

  Arguments args_;
  platform::sim::Desktop desktop_;
  platform::ScopedApi installed_{desktop_};
  std::mt19937_64 random_;
  fs::path data_;
  std::unique_ptr<platform::sim::Scenario> scenario_;
  std::unique_ptr<ui_web::WebCopyController> controller_;

  std::map<std::string, MasterOrder> orders_;
  std::map<Terms, const MasterOrder*> ever_at_;  // the latest master order to stand at each terms
  std::vector<std::pair<Fault, std::size_t>> rules_;
  std::set<std::string> popups_off_;
  bool unwritable_ = false;
  int kill_armed_ = 0;  // the save at which the program dies (0: none)
  bool killed_ = false;

  // The user's own orders: (slave, Profit id) -> the price he gave them.
  std::map<std::pair<std::string, std::int64_t>, double> user_orders_;
  std::set<std::pair<std::string, std::int64_t>> user_cancelled_;
  struct CollateralCancel {
    std::string order;
    bool named;
  };
  std::map<std::pair<std::string, std::int64_t>, CollateralCancel> collateral_;
  std::vector<std::pair<std::string, std::int64_t>> manual_cancels_;
  int user_order_count_ = 0;

  std::uint64_t activations_ = 0;
  std::string last_refusal_;
  std::string last_status_;
  bool acted_ = false;  // the user cancelled something a message named
  std::uint64_t paused_after_ = 0;
  int checks_ = 0;
  int unlinked_ = 0;
  std::set<std::pair<std::string, std::int64_t>> unlinked_seen_;
  std::set<std::pair<std::string, std::int64_t>> told_lookalikes_;
  std::map<std::string, int> actions_;
  std::map<Fault, std::uint64_t> injected_;
  std::map<std::string, int> user_;
  std::map<std::string, int> pauses_;
  std::map<std::string, int> refusals_;
  std::vector<std::string> events_;
  std::uint64_t digest_ = 1469598103934665603ULL;
};

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  try {
    arguments = parse_arguments(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano_soak: %s\n", e.what());
    return 2;
  }
  try {
    Soak soak(arguments);
    return soak.run();
  } catch (const std::exception& e) {
    std::printf("\nFAILED, seed %llu: %s\n", static_cast<unsigned long long>(arguments.seed), e.what());
    return 1;
  }
}
