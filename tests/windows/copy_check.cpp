// The copy engine end to end through the real Windows backend: two stand-in
// terminals (profitchart.exe beside this program) are started, found by
// discovery, inspected, and copying is activated from a master to a slave
// with multiplier 2 as the interfaces do it. A limit order placed on the
// master through its control channel must appear on the slave, in the
// slave's own order book, with twice the quantity at the same price, linked
// and saved, and a further pass must send nothing again. The master then
// moves and cancels its order. Runs on Windows and under Wine. Ends with
// "N passed, N failed, N skipped".

// The engine's headers name Windows values that <windows.h> defines as
// macros: they come first.
#include "app/engine/activation.hpp"
#include "app/engine/routes.hpp"
#include "app/engine/sync_pass.hpp"
#include "zorvane/adapter/readiness.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/support/errors.hpp"

#include <windows.h>

#include "standin_channel.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;
int skipped = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s: %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : " -- ", detail.c_str());
  std::fflush(stdout);
  ++(ok ? passed : failed);
}

void skip(const std::string& what, const std::string& why) {
  std::printf("SKIP: %s -- %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  ++skipped;
}

std::string error_text(const std::function<void()>& call) {
  try {
    call();
    return {};
  } catch (const zorvane::Error& e) {
    return std::string(e.kind_name()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

std::wstring beside_this_program(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// One order as a stand-in's own book holds it.
struct BookOrder {
  long long profit_id = 0;
  std::string order_id;
  int side = 0;
  int type = 0;
  int status = 0;
  long long quantity = 0;
  long long leaves = 0;
  double price = 0;
  double stop_price = 0;
  bool open() const { return status == 0 || status == 1; }
};

class StandIn {
 public:
  StandIn(const std::string& name, const std::filesystem::path& scratch) : name_(name), dump_(scratch / (name + ".txt")) {
    const std::wstring event_name = L"VeltranoStandIn" + std::to_wstring(GetCurrentProcessId()) +
                                    std::wstring(name.begin(), name.end());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    std::wstring command = L"\"" + beside_this_program(L"profitchart.exe") + L"\" " + event_name + L" " +
                           std::wstring(name.begin(), name.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) {
      CloseHandle(ready);
      return;
    }
    const HANDLE waits[] = {ready, process_.hProcess};
    started_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    CloseHandle(ready);
  }
  ~StandIn() {
    if (process_.hProcess == nullptr) return;
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return process_.dwProcessId; }
  const std::string& name() const { return name_; }
  void set_window(std::uint64_t hwnd) { window_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)); }

  // The control channel: one command, its answer.
  long long send(const std::string& command) { return standin_command(window_, command); }

  std::vector<BookOrder> orders() {
    std::vector<BookOrder> out;
    if (send("dump " + dump_.string()) != 1) return out;
    std::ifstream in(dump_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      BookOrder o;
      if (fields >> o.profit_id >> o.order_id >> o.side >> o.type >> o.status >> o.quantity >> o.leaves >> o.price >>
          o.stop_price)
        out.push_back(o);
    }
    return out;
  }
  std::vector<BookOrder> open_orders() {
    std::vector<BookOrder> open;
    for (const BookOrder& o : orders()) {
      if (o.open()) open.push_back(o);
    }
    return open;
  }
  std::optional<BookOrder> order(long long profit_id) {
    for (const BookOrder& o : orders()) {
      if (o.profit_id == profit_id) return o;
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  std::filesystem::path dump_;
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
  bool started_ = false;
};

std::string describe(const std::vector<BookOrder>& orders) {
  std::string out;
  for (const BookOrder& o : orders) {
    out += "[" + std::to_string(o.profit_id) + " side " + std::to_string(o.side) + " type " + std::to_string(o.type) +
           " status " + std::to_string(o.status) + " qty " + std::to_string(o.quantity) + " @ " +
           std::to_string(o.price) + "]";
  }
  return out.empty() ? "(none)" : out;
}

// Polls until `done` holds, for up to `seconds` of real time.
bool wait_until(const std::function<bool()>& done, double seconds) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Sleep(50);
  }
  return true;
}

class Host final : public app::engine::CopyEngineHost {
 public:
  std::vector<app::engine::RouteCard> cards;
  app::engine::Routes _collect_routes() override { return app::engine::collect_routes(cards); }
};

app::engine::RouteCard card(const zorvane::Instance& instance, const std::string& alias) {
  app::engine::RouteCard c{instance, alias, {}};
  for (auto& f : c.families) f = app::engine::RouteCard::Family{"DESATIVADO", "1", ""};
  return c;
}

// Passes until one performs an action or `passes` have run; the actions,
// or the error that ended a pass.
std::vector<std::string> run_passes(Host& host, int passes, std::string& error) {
  for (int i = 0; i < passes; ++i) {
    std::vector<std::string> actions;
    error = error_text([&] { actions = app::engine::_sync_once(host); });
    if (!error.empty() || !actions.empty()) return actions;
    Sleep(100);
  }
  return {};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

void run(const std::filesystem::path& scratch) {
  StandIn master("Master", scratch);
  StandIn slave("Slave", scratch);
  check(master.started() && slave.started(), "two stand-in terminals start and lay their memory out");
  if (!master.started() || !slave.started()) return;

  std::map<DWORD, zorvane::Instance> found;
  for (const zorvane::Instance& i : zorvane::discover()) found[i.pid] = i;
  const bool both = found.contains(master.pid()) && found.contains(slave.pid());
  check(both, "discovery finds both stand-ins by image name and title");
  if (!both) return;
  const zorvane::Instance master_instance = found[master.pid()];
  const zorvane::Instance slave_instance = found[slave.pid()];
  master.set_window(master_instance.hwnd);
  slave.set_window(slave_instance.hwnd);

  std::map<platform::Pid, zorvane::adapter::Capability> capabilities;
  for (const auto* instance : {&master_instance, &slave_instance}) {
    const zorvane::adapter::Capability c = zorvane::adapter::inspect(*instance);
    capabilities[instance->pid] = c;
    check(c.can_execute && c.account_verified && c.chart_panels == 1,
          "the reader finds " + instance->title + " ready to receive orders", c.reason);
  }

  Host host;
  host._link_path = scratch / "order_links.json";
  host.cards = {card(master_instance, "Master"), card(slave_instance, "Slave")};
  // Cancellations and edits try the background routes first.
  host.background_cancel = [] { return true; };
  host.cards[0].families[0].role = "MASTER";
  host.cards[1].families[0] = app::engine::RouteCard::Family{"SLAVE", "2", "Master"};

  // Activation, step by step as the interfaces take it.
  app::engine::CopyInstanceLock lock(u"Local\\Veltrano.CopyActive.WineCheck");
  std::string activation_error = error_text([&] {
    const app::engine::Routes routes = host._collect_routes();
    if (!app::engine::unassigned_slave_lines(routes).empty()) throw zorvane::RuntimeError("unassigned slave");
    const auto groups = app::engine::active_master_groups(routes);
    if (groups.size() != 1) throw zorvane::RuntimeError("expected one master group");
    if (const auto unready = app::engine::first_unready_terminal(groups, capabilities))
      throw zorvane::RuntimeError("unready: " + unready->reason);
    if (!lock.try_acquire()) throw zorvane::RuntimeError(app::engine::OTHER_INSTANCE_COPYING);
    app::engine::save_held_copies(host);
    const auto settled =
        app::engine::settle_stored_copies(host, app::engine::load_stored_copies(host._link_path), routes, groups);
    if (settled.refusal) throw zorvane::RuntimeError(*settled.refusal);
    std::vector<std::string> notes;
    if (const auto refusal = app::engine::reconcile_order_links(host, app::engine::route_multipliers(groups), notes))
      throw zorvane::RuntimeError(*refusal);
    app::engine::take_baseline(host, groups);
  });
  check(activation_error.empty(), "copying activates from Master to Slave with multiplier 2", activation_error);
  if (!activation_error.empty()) return;

  // ---- the copy ----
  const long long master_id = master.send("place buy 1 127000");
  const bool placed = master_id > 0 && wait_until([&] {
                        const auto o = master.order(master_id);
                        return o && o->status == 0 && o->order_id != "-";
                      }, 5.0);
  check(placed, "the master's limit order is placed and gets its order id", describe(master.orders()));
  if (!placed) return;

  std::string error;
  const std::vector<std::string> actions = run_passes(host, 30, error);
  check(error.empty() && !actions.empty(), "a pass copies the master's new order", error + " " + joined(actions));
  bool copied = false;
  wait_until([&] { return !slave.open_orders().empty(); }, 5.0);
  {
    const auto open = slave.open_orders();
    copied = open.size() == 1 && open[0].side == 1 && open[0].type == 2 && open[0].quantity == 2 &&
             open[0].price == 127000.0 && open[0].order_id != "-";
    check(copied, "the slave's own book holds the copy: a buy limit of 2 at 127000", describe(slave.orders()));
  }
  if (!copied) return;
  const long long slave_id = slave.open_orders()[0].profit_id;
  {
    const auto links = zorvane::load_order_links(host._link_path);
    const bool linked = links.size() == 1 && links[0].master_profit_id == master_id &&
                        links[0].slave_profit_id == slave_id && links[0].master_pid == master.pid() &&
                        links[0].slave_pid == slave.pid() && links[0].quantity == 2;
    check(linked, "the copy is linked to its master order and the link is saved");
  }
  {
    const std::vector<std::string> again = run_passes(host, 3, error);
    check(error.empty() && again.empty() && slave.orders().size() == 1,
          "further passes send nothing again", error + " " + joined(again) + " " + describe(slave.orders()));
  }

  // ---- the move ----
  check(master.send("move " + std::to_string(master_id) + " 127500") == 1 &&
            wait_until([&] { return master.order(master_id)->price == 127500.0; }, 5.0),
        "the master moves its order to 127500");
  {
    const std::vector<std::string> after = run_passes(host, 10, error);
    const auto copy = slave.order(slave_id);
    check(error.empty() && !after.empty() && copy && copy->open() && copy->price == 127500.0 && copy->quantity == 2 &&
              slave.orders().size() == 1,
          "a pass moves the slave's copy to 127500 through the Order List row menu and the order editor",
          error + " " + joined(after) + " " + describe(slave.orders()));
    const auto links = zorvane::load_order_links(host._link_path);
    check(links.size() == 1 && links[0].price == 127500.0, "the moved copy's link is saved with the new price");
  }

  // ---- the cancel ----
  check(master.send("cancel " + std::to_string(master_id)) == 1 && !master.order(master_id)->open(),
        "the master cancels its order");
  {
    const std::vector<std::string> after = run_passes(host, 10, error);
    const auto copy = slave.order(slave_id);
    check(error.empty() && !after.empty() && copy && copy->status == 4 && slave.orders().size() == 1,
          "a pass cancels the slave's copy with the ticket's cancel button, posted through the real backend",
          error + " " + joined(after) + " " + describe(slave.orders()));
    check(zorvane::load_order_links(host._link_path).empty(), "the cancelled copy's link is dropped and saved");
    const std::vector<std::string> again = run_passes(host, 3, error);
    check(error.empty() && again.empty() && slave.open_orders().empty(), "further passes do nothing more",
          error + " " + joined(again) + " " + describe(slave.orders()));
  }

  // ---- a second copy, cancelled visibly ----
  host.background_cancel = [] { return false; };
  const long long second_id = master.send("place sell 1 129000");
  check(second_id > 0 && wait_until([&] {
          const auto o = master.order(second_id);
          return o && o->status == 0 && o->order_id != "-";
        }, 5.0),
        "the master places a second limit order, a sell at 129000");
  {
    const std::vector<std::string> sent = run_passes(host, 30, error);
    wait_until([&] { return !slave.open_orders().empty(); }, 5.0);
    const auto open = slave.open_orders();
    check(error.empty() && open.size() == 1 && open[0].side == 2 && open[0].quantity == 2 && open[0].price == 129000.0,
          "a pass copies it: a sell limit of 2 at 129000", error + " " + joined(sent) + " " + describe(slave.orders()));
  }
  const auto second_copy = slave.open_orders();
  check(master.send("cancel " + std::to_string(second_id)) == 1, "the master cancels its second order");
  if (second_copy.size() == 1) {
    const std::vector<std::string> after = run_passes(host, 10, error);
    const auto copy = slave.order(second_copy[0].profit_id);
    check(error.empty() && !after.empty() && copy && copy->status == 4,
          "a pass cancels the copy visibly, through the Order List row menu clicked with the real pointer",
          error + " " + joined(after) + " " + describe(slave.orders()));
    check(zorvane::load_order_links(host._link_path).empty(), "no link is left");
  }

  skip("the cancel and the edit through the chart marker's menu parked off-screen",
       "they run only while the terminal is minimised and invoke the item by an accessibility default action, "
       "absent in Wine");
  skip("the visible routes through a chart marker's menu",
       "the stand-in draws no order markers on its chart; the Order List row menu took the visible routes");
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path scratch =
      std::filesystem::path(temp) / ("veltrano-copy-check-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(scratch);
  const std::string crashed = error_text([&] { run(scratch); });
  check(crashed.empty(), "the check ran to its end", crashed);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 ? 0 : 1;
}
