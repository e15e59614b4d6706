// veltrano_soak: the copy engine as the product runs it (hosted by the web
// controller, its polling thread on a simulated desktop) under a seeded
// stream of master actions and faults, checked against what a trader relies
// on (tests only, Linux).
//
//   veltrano_soak [--seed N] [--actions N] [--faults default|none|KIND=P,...]
//                 [--mix full|no_fills|cancels|open] [--check-every N] [--quiet] [--data DIR]
//
// The program's files (config.json, order_links.json, diagnostics/) go to a
// temporary folder removed at the end, or to DIR, kept.
//
// One master (M) and five slaves (S1..S5, multipliers 1, 2, 0,5, 3 and 1) in
// both families. Before each master action the fault plan is drawn: each
// kind is injected with its probability (KIND=P sets one, the rest keep
// their defaults; "none" sets them all to 0). The master then, at a random
// time 0.1-2.5 s later, places a limit or stop order, moves, cancels, partly
// fills or fills one, puts an OCO exit on a filled one, or trades at market
// ("no_fills": no partial fills, fills or OCO exits; "cancels": no moves
// either; "open": placing and trading at market only). Whenever copying is paused
// the soak, as a user would, detects again and reactivates after a while.
//
// After every action: no slave holds two open copies of one master order,
// and every open slave order copies some master order. Every --check-every
// actions and at the end the faults stop, copying is reactivated and left to
// settle, and then: every open slave order copies an open master order
// with the master's terms scaled; every master order placed while copying
// stayed active has its copy on every slave whose scaled quantity is not
// zero; every slave's family net is the master's scaled net; and
// order_links.json loads and holds exactly the engine's links.
//
// Same seed, same run: the last line is a digest of the whole event log.
// Exit status 0 when every check held, 1 with the seed and the first
// broken check and the events before it, 2 for bad arguments.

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

#include "platform/launcher.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "ui_web/controller.hpp"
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
using platform::sim::OrderRecord;
using platform::sim::OrderDef;
using platform::sim::Side;
using platform::sim::Target;
using platform::sim::TimelineAction;
using Millis = std::chrono::milliseconds;

// ---- the set-up ----

constexpr platform::Pid MASTER_PID = 5100;
constexpr std::size_t MAX_STANDING = 12;
const char* const MASTER = "M";

struct Slave {
  std::string name;
  platform::Pid pid;
  std::string multiplier;  // as typed on the card
  std::int64_t halves;     // the multiplier in halves, for the soak's own scaling
};
const std::vector<Slave> SLAVES{
    {"S1", 5201, "1", 2}, {"S2", 5202, "2", 4}, {"S3", 5203, "0,5", 1}, {"S4", 5204, "3", 6}, {"S5", 5205, "1", 2},
};

struct Family {
  const char* name;
  const char* contract;
  double last;
  double tick;
};
const Family FAMILIES[] = {{"WIN", "WINZ25", 128000.0, 5.0}, {"WDO", "WDOF26", 5150.0, 0.5}};

// The quantity a slave is owed: truncated toward zero, never a fraction.
std::int64_t scaled(std::int64_t quantity, std::int64_t halves) {
  const std::int64_t magnitude = (quantity < 0 ? -quantity : quantity) * halves / 2;
  return quantity < 0 ? -magnitude : magnitude;
}

platform::sim::ScenarioBuilder desktop_scenario() {
  platform::sim::ScenarioBuilder b;
  for (const auto& f : FAMILIES) b.last_price(f.contract, f.last);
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
    {Fault::program_killed_while_saving, "program_killed_while_saving"},
};
const char* fault_name(Fault f) {
  for (const auto& [fault, name] : FAULT_NAMES)
    if (fault == f) return name;
  return "?";
}

// Per master action.
std::map<Fault, double> default_fault_rates() {
  return {
      {Fault::hung_ui_thread, 0.03},   {Fault::refused_post, 0.03},     {Fault::post_failed_but_delivered, 0.02},
      {Fault::late_order_id, 0.04},    {Fault::missing_order_id, 0.01}, {Fault::rejected_order, 0.02},
      {Fault::popup_never_opens, 0.02}, {Fault::failing_read, 0.04},    {Fault::short_read, 0.02},
      {Fault::terminal_restart, 0.01}, {Fault::program_killed_while_saving, 0.01},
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
  // full: every kind; no_fills: placing, moving, cancelling and trading at
  // market; cancels: placing, cancelling and trading at market; open:
  // placing and trading at market.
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

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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

class Soak {
 public:
  explicit Soak(const Arguments& arguments)
      : args_(arguments), desktop_(arguments.seed), random_(arguments.seed * 7919 + 17) {
    data_ = arguments.data ? *arguments.data : make_folder();
    fs::create_directories(data_);
    scenario_ = desktop_scenario().build(desktop_);
    desktop_.advance(1s);
    start_program();
  }

  ~Soak() {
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
        master_action(k);
        after_step();
        check_always();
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
    controller_->shutdown();
    controller_.reset();
  }

  // Detects, sets every card as the user keeps them, and starts copying;
  // false (the refusal noted) when copying does not start.
  bool activate() {
    ui_web::WebCopyController& web = *controller_;
    try {
      web.refresh();
      std::lock_guard hold(web._lock);
      web.update_card(MASTER_PID, Value{{"alias", MASTER}, {"roles", {{"WIN", "MASTER"}, {"WDO", "MASTER"}}}});
      for (const auto& s : SLAVES) {
        web.update_card(s.pid, Value{{"alias", s.name},
                                     {"roles", {{"WIN", "SLAVE"}, {"WDO", "SLAVE"}}},
                                     {"sources", {{"WIN", MASTER}, {"WDO", MASTER}}},
                                     {"multipliers", {{"WIN", s.multiplier}, {"WDO", s.multiplier}}}});
      }
      web.toggle_copy();
    } catch (const zorvane::Error& e) {
      ++refusals_[pause_kind(e.kind_name() + std::string(": ") + e.what())];
      event("activation refused: " + std::string(e.what()));
      cancel_as_told(e.what());
      return false;
    }
    ++activations_;
    event("copying active (activation " + std::to_string(activations_) + ")");
    return true;
  }

  // A pause that names a master order ("ordem 701005 @ 5160.5 sem ID
  // confirmado") has told the user that its copies are in doubt: a copy of
  // it left standing is the user's to settle, not a silent fault.
  void note_named_orders(const std::string& reason) {
    static const std::regex named(R"(ordem (\d+) @)");
    for (auto it = std::sregex_iterator(reason.begin(), reason.end(), named); it != std::sregex_iterator(); ++it) {
      named_in_pauses_.insert((*it)[1]);
    }
  }

  // "a ordem X do master foi encerrada, mas a ordem vinculada no Profit PID
  // P ainda está aberta. Cancele a ordem vinculada": the user does so, by
  // hand, in that terminal.
  void cancel_as_told(const std::string& refusal) {
    static const std::regex told(R"(a ordem (\S+) do master foi encerrada, mas a ordem vinculada no Profit PID (\d+))");
    std::smatch m;
    if (!std::regex_search(refusal, m, told)) return;
    const std::string master_order = m[1];
    const std::int64_t pid = std::stoll(m[2]);
    for (const auto& link : zorvane::load_order_links(data_ / "order_links.json")) {
      if (link.master_order_id != master_order || link.slave_pid != pid) continue;
      for (const auto& s : SLAVES) {
        if (s.pid != pid) continue;
        try {
          scenario_->terminal(s.name).cancel_by_profit_id(link.slave_profit_id);
          ++manual_cancels_;
          event("the user cancels " + s.name + "'s order " + std::to_string(link.slave_profit_id) + " by hand");
        } catch (const std::exception& e) {
          event(std::string("the user cannot cancel it: ") + e.what());
        }
      }
    }
  }

  bool copying() {
    std::lock_guard hold(controller_->_lock);
    return controller_->copy_active;
  }

  // After each step: a pause is noted; the user reactivates a while later.
  void after_step() {
    note_links_file();
    if (copying()) return;
    const std::string reason = pause_reason();
    if (activations_ != paused_after_) {
      paused_after_ = activations_;
      ++pauses_[pause_kind(reason)];
      event("copying paused: " + reason);
      note_named_orders(reason);
    }
    if (uniform(0, 2) == 0) return;  // the user notices it later
    activate();
  }

  std::string pause_reason() {
    std::lock_guard hold(controller_->_lock);
    return controller_->_stop_reason.empty() ? controller_->status : controller_->_stop_reason;
  }

  // The links file as it was before its latest save, for a kill that loses
  // that save.
  void note_links_file() {
    const fs::path links = data_ / "order_links.json";
    std::string now = fs::exists(links) ? zorvane::file_io::read_bytes(links) : std::string("[]");
    if (now == links_now_) return;
    links_before_last_save_ = std::move(links_now_);
    links_now_ = std::move(now);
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
    return kind;
  }

  // ---- faults ----

  void inject_faults() {
    for (const auto& [fault, rate] : args_.faults) {
      if (rate <= 0.0 || std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= rate) continue;
      const Slave& slave = SLAVES[static_cast<std::size_t>(uniform(0, static_cast<int>(SLAVES.size()) - 1))];
      const Target at = Target::process(slave.pid);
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
        case Fault::program_killed_while_saving:
          kill_and_restart();
          break;
      }
    }
  }

  // The program dies while it writes order_links.json: the write in flight
  // is lost (the file as it was before its latest save, or as it is), a torn
  // temporary file lies beside it, and the program starts again from its
  // files.
  void kill_and_restart() {
    ++injected_[Fault::program_killed_while_saving];
    stop_program();
    const fs::path links = data_ / "order_links.json";
    const bool lose_last_save = uniform(0, 1) == 0 && links_before_last_save_;
    std::string current;
    if (fs::exists(links)) current = zorvane::file_io::read_bytes(links);
    if (lose_last_save) {
      // The copies whose links that save held are now unknown to the
      // program: the user is left to settle them.
      const fs::path lost = data_ / "lost_links.json";
      write_file(lost, current);
      std::set<std::string> kept;
      write_file(links, *links_before_last_save_);
      for (const auto& link : zorvane::load_order_links(links)) kept.insert(link.master_order_id);
      for (const auto& link : zorvane::load_order_links(lost)) {
        if (!kept.contains(link.master_order_id)) lost_in_kills_.insert(link.master_order_id);
      }
      fs::remove(lost);
    }
    write_file(fs::path(links.string() + ".tmp"), current.substr(0, current.size() / 2));
    event(std::string("fault: the program is killed while saving its links") +
          (lose_last_save ? " (the last save lost)" : "") + "; it starts again");
    paused_after_ = activations_;
    ++pauses_["programa reiniciado"];
    start_program();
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
  }

  // ---- the master ----

  struct MasterOrder {
    std::string name;
    const Family* family;
    std::set<Terms> every_terms;       // every price it has stood at
    std::uint64_t placed_in = 0;       // the activation it was placed in (0: none)
    bool oco_done = false;
  };

  // A level near the market (1-80 ticks away) at which no master order
  // stands and no slave order is open: copies are told apart by their terms.
  double fresh_price(const Family& f, Side side, bool stop) {
    const bool above = (side == Side::buy) == stop;
    std::set<double> taken;
    for (const auto& [name, o] : master_book()) {
      if (standing(o)) taken.insert(o.order_type == 4 ? o.stop_price : o.price);
    }
    for (const auto& s : SLAVES) {
      for (const auto& o : open_orders(s.name)) taken.insert(o.order_type == 4 ? o.stop_price : o.price);
    }
    for (int attempt = 0; attempt < 400; ++attempt) {
      const double offset = f.tick * uniform(1, 80 + attempt);
      const double level = above ? f.last + offset : f.last - offset;
      // A stop's limit lies one tick beyond its trigger.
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

  std::vector<MasterOrder*> master_orders(const std::function<bool(const OrderRecord&)>& keep) {
    std::vector<MasterOrder*> out;
    for (const auto& [name, o] : master_book()) {
      if (keep(o)) out.push_back(&orders_.at(name));
    }
    return out;
  }
  static bool standing(const OrderRecord& o) { return o.is_open() && o.leaves_quantity > 0; }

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
    MasterOrder* target = nullptr;
    const bool fills = args_.mix == "full";
    if (args_.mix != "open" && roll < (fills ? 55 : 32)) {
      if (roll < 18) {
        a.kind = args_.mix == "cancels" ? Kind::cancel : Kind::edit;
        target = pick(master_orders(standing));
      } else if (roll < 32) {
        a.kind = Kind::cancel;
        target = pick(master_orders(standing));
      } else if (roll < 40) {
        a.kind = Kind::partial_fill;
        target = pick(master_orders([](const OrderRecord& o) { return standing(o) && o.leaves_quantity >= 2; }));
      } else if (roll < 50) {
        a.kind = Kind::fill;
        target = pick(master_orders(standing));
      } else {
        a.kind = Kind::oco_exit;
        target = pick(master_orders([this](const OrderRecord& o) {
          return o.leaves_quantity == 0 && o.traded_quantity > 0 && !orders_.at(o.name).oco_done &&
                 o.name.find('.') == std::string::npos;
        }));
      }
    }
    // A trader keeps a handful of working orders: beyond MAX_STANDING the
    // master trades at market instead of placing another.
    if (target == nullptr) {
      const bool room = master_orders(standing).size() < MAX_STANDING;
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
          a.def = OrderDef::limit(side, f.contract, quantity, f.last);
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
      case Kind::partial_fill:
        a.quantity = uniform(1, static_cast<int>(current.leaves_quantity) - 1);
        break;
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
    if (a.kind == Kind::place) {
      MasterOrder m{a.order, &f, {}, active ? activations_ : 0, false};
      orders_.emplace(a.order, std::move(m));
    }
    if (a.kind == Kind::oco_exit) {
      target->oco_done = true;
      for (const char* leg : {".take", ".stop"}) orders_.emplace(a.order + leg, MasterOrder{a.order + leg, &f, {}, active ? activations_ : 0, false});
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

  // The master's standing orders by their terms now.
  std::map<Terms, const MasterOrder*> standing_at(const std::map<std::string, OrderRecord>& book) {
    std::map<Terms, const MasterOrder*> at;
    for (const auto& [name, o] : book) {
      if (standing(o)) at[terms_of(o)] = &orders_.at(name);
    }
    return at;
  }

  // Which master order an open slave order copies: the standing one with its
  // terms, else (unless only_current) the one that stood at them before.
  const MasterOrder* copied_order(const OrderRecord& copy, const std::map<Terms, const MasterOrder*>& now,
                                  bool only_current) {
    const Terms t = terms_of(copy);
    if (const auto found = now.find(t); found != now.end()) return found->second;
    if (only_current) return nullptr;
    const auto earlier = ever_at_.find(t);
    return earlier != ever_at_.end() ? earlier->second : nullptr;
  }

  // Every terms a master order has stood at: the engine's thread moves the
  // clock between the soak's actions, so a move can be accepted and copied
  // and the master moved on before the soak looks again; the book's history
  // keeps each accepted move.
  void note_master_terms() {
    for (const auto& [name, o] : master_book()) {
      MasterOrder& m = orders_.at(name);
      const auto note = [&](const Terms& t) {
        if (m.every_terms.insert(t).second) ever_at_[t] = &m;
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

  std::vector<OrderRecord> open_orders(const std::string& terminal) {
    std::vector<OrderRecord> out;
    for (auto& o : scenario_->terminal(terminal).orders()) {
      if (o.is_open()) out.push_back(o);
    }
    return out;
  }

  // Holds at every instant, faults or not.
  void check_always() {
    note_master_terms();
    const auto now = standing_at(master_book());
    for (const auto& s : SLAVES) {
      std::map<const MasterOrder*, int> copies;
      for (const auto& o : open_orders(s.name)) {
        const MasterOrder* m = copied_order(o, now, false);
        if (m == nullptr) throw Broken(s.name + " holds an order no master order accounts for: " + describe(terms_of(o), o.leaves_quantity));
        if (++copies[m] == 2) throw Broken(s.name + " holds two open copies of master order " + m->name);
      }
    }
  }

  // The faults stop; copying is reactivated and left to settle; then every
  // check.
  void settle_and_check() {
    clear_faults();
    for (int attempt = 0; attempt < 6;) {
      // After a cancel by hand the user tries again a moment later.
      const int cancelled = manual_cancels_;
      desktop_.advance(acted_ ? 1s : 10s);
      if (copying() || activate()) {
        desktop_.advance(15s);
        if (copying()) break;
      }
      acted_ = manual_cancels_ != cancelled;
      if (!acted_) ++attempt;
    }
    acted_ = false;
    if (!copying()) throw Broken("copying does not stay active without faults: " + pause_reason());
    event("settled");
    ++checks_;
    std::lock_guard hold(controller_->_lock);  // no pass runs while the checks read
    check_terms();
    check_positions();
    check_links();
  }

  void check_terms() {
    const auto book = master_book();
    const auto now = standing_at(book);
    for (const auto& s : SLAVES) {
      std::map<std::string, int> copies;
      for (const auto& o : open_orders(s.name)) {
        const MasterOrder* m = copied_order(o, now, true);
        if (m == nullptr) {
          const MasterOrder* earlier = copied_order(o, now, false);
          const std::string id = earlier != nullptr ? zorvane::utf16::to_utf8(book.at(earlier->name).order_id) : "";
          if (named_in_pauses_.contains(id) || lost_in_kills_.contains(id)) {
            ++excused_;
            continue;
          }
        }
        if (m == nullptr) throw Broken(s.name + " keeps a copy whose master order is no longer open at these terms: " + describe(terms_of(o), o.leaves_quantity));
        const OrderRecord& mo = book.at(m->name);
        // The slave's copy does not trade when the master's order partly
        // fills: its quantity is the scaled original or the scaled rest.
        const std::int64_t whole = scaled(mo.quantity, s.halves);
        const std::int64_t rest = scaled(mo.leaves_quantity, s.halves);
        if (o.leaves_quantity != whole && o.leaves_quantity != rest) {
          throw Broken(s.name + " copy of " + m->name + " has quantity " + std::to_string(o.leaves_quantity) +
                       ", owed " + std::to_string(rest));
        }
        ++copies[m->name];
      }
      for (const auto& [name, mo] : book) {
        const MasterOrder& m = orders_.at(name);
        if (!standing(mo) || m.placed_in == 0 || m.placed_in != activations_) continue;
        if (scaled(mo.leaves_quantity, s.halves) == 0) continue;
        if (!copies.contains(name)) throw Broken(s.name + " has no copy of master order " + name + " (" + describe(terms_of(mo), mo.leaves_quantity) + ")");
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
    std::vector<zorvane::OrderLink> held;
    for (const auto& [key, link] : controller_->_order_links) held.push_back(link);
    if (controller_->_inactive_order_links)
      held.insert(held.end(), controller_->_inactive_order_links->begin(), controller_->_inactive_order_links->end());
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
    std::cout << "replay: veltrano_soak --seed " << args_.seed << " --actions " << args_.actions
              << " --mix " << args_.mix << '\n';
  }

  void summary() {
    clear_faults();
    std::cout << "\nseed " << args_.seed << ": " << args_.actions << " master actions, checks passed at "
              << checks_ << " settled points, invariant violations: 0\n";
    std::cout << "actions:";
    for (const auto& [kind, n] : actions_) std::cout << ' ' << kind << '=' << n;
    std::cout << "\nfaults injected:";
    for (const auto& [fault, n] : injected_) std::cout << ' ' << fault_name(fault) << '=' << n;
    std::cout << "\nactivations: " << activations_ << "\nslave orders the user cancelled by hand, as a refusal asked: "
              << manual_cancels_ << "\ncopies left standing of master orders a pause named or whose link a kill lost (at settled checks): "
              << excused_ << "\npauses by reason:\n";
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
  std::string links_now_ = "[]";
  std::optional<std::string> links_before_last_save_;
  std::set<std::string> lost_in_kills_;  // master order ids whose copies' links a kill lost

  std::uint64_t activations_ = 0;
  int manual_cancels_ = 0;
  std::set<std::string> named_in_pauses_;  // master order ids a pause named
  int excused_ = 0;
  bool acted_ = false;  // the last refusal was acted on by hand
  std::uint64_t paused_after_ = 0;
  int checks_ = 0;
  std::map<std::string, int> actions_;
  std::map<Fault, std::uint64_t> injected_;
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
