// The soak's arguments, fault kinds and order helpers.
#include <algorithm>
#include <sstream>

#include "soak.hpp"
#include "zorvane/support/utf16.hpp"

namespace soak {

const Family& family_of(const std::string& asset) {
  for (const Family& f : FAMILIES) {
    if (asset == f.contract) return f;
  }
  throw std::out_of_range("no family trades " + asset);
}

namespace {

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
    {Fault::program_killed, "program_killed"},
};

}  // namespace

const char* fault_name(Fault f) {
  for (const auto& [fault, name] : FAULT_NAMES) {
    if (fault == f) return name;
  }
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
      {Fault::program_killed_while_saving, 0.01}, {Fault::program_killed, 0.005},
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
      const std::string plan = value();
      a.faults = parse_fault_plan(plan);
      a.faults_none = std::ranges::all_of(a.faults, [](const auto& f) { return f.second == 0.0; });
    } else if (arg == "--mix") {
      a.mix = value();
      if (a.mix != "full" && a.mix != "no_fills" && a.mix != "cancels" && a.mix != "open")
        throw std::invalid_argument("--mix is full, no_fills, cancels or open");
    } else if (arg == "--check-every") {
      a.check_every = std::max(1, std::stoi(value()));
    } else if (arg == "--day-actions") {
      const std::string range = value();
      const auto dash = range.find('-');
      if (dash == std::string::npos) throw std::invalid_argument("--day-actions is MIN-MAX");
      a.day_min = std::stoi(range.substr(0, dash));
      a.day_max = std::stoi(range.substr(dash + 1));
      if (a.day_min < 10 || a.day_max < a.day_min) throw std::invalid_argument("--day-actions: 10 <= MIN <= MAX");
    } else if (arg == "--data") {
      a.data = value();
    } else if (arg == "--quiet") {
      a.quiet = true;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (a.actions < 1) throw std::invalid_argument("--actions is at least 1");
  return a;
}

std::string price_text(double p) {
  std::ostringstream out;
  out.precision(10);
  out << p;
  return out.str();
}

Terms terms_of(const OrderRecord& o) {
  return Terms{zorvane::utf16::to_utf8(o.asset), o.side, o.order_type, o.price, o.order_type == 4 ? o.stop_price : 0.0};
}

std::string describe(const Terms& t, std::int64_t quantity) {
  return std::string(t.side == 1 ? "buy " : "sell ") + std::to_string(quantity) + " " + t.asset +
         (t.type == 4   ? " stop " + price_text(t.stop_price) + " limit " + price_text(t.price)
          : t.type == 1 ? " at market " + price_text(t.price)
                        : " limit " + price_text(t.price));
}

std::string describe(const OrderRecord& o) {
  return describe(terms_of(o), o.quantity) + " (Profit " + std::to_string(o.profit_id) + ", id '" +
         zorvane::utf16::to_utf8(o.order_id) + "', status " + std::to_string(o.status) + ", " +
         std::to_string(o.leaves_quantity) + " left)";
}

std::optional<Nanos> time_of(const OrderRecord& o, const char* what) {
  for (const auto& h : o.history) {
    if (h.what == what) return h.at;
  }
  return std::nullopt;
}

std::optional<Nanos> closed_at(const OrderRecord& o) {
  if (o.is_open()) return std::nullopt;
  for (const auto& h : o.history) {
    if (h.what == "filled" || h.what == "cancelled" || h.what == "rejected" || h.what == "expired") return h.at;
  }
  // Closed with no step of its own (a scenario's standing order).
  return o.history.empty() ? Nanos{0} : o.history.back().at;
}

Terms terms_at(const OrderRecord& o, Nanos t) {
  Terms terms = terms_of(o);
  bool found = false;
  for (const auto& h : o.history) {
    if (h.at > t) break;
    if (h.what != "placed" && h.what != "edit accepted") continue;
    terms.price = h.price;
    terms.stop_price = o.order_type == 4 ? h.stop_price : 0.0;
    found = true;
  }
  if (!found && !o.history.empty()) {
    terms.price = o.history.front().price;
    terms.stop_price = o.order_type == 4 ? o.history.front().stop_price : 0.0;
  }
  return terms;
}

std::int64_t leaves_at(const OrderRecord& o, Nanos t) {
  std::int64_t leaves = o.quantity;
  for (const auto& h : o.history) {
    if (h.at > t) break;
    if (h.what == "filled" || h.what == "partly filled") leaves -= h.quantity;
    if (h.what == "cancelled" || h.what == "rejected") leaves = 0;
  }
  return std::max<std::int64_t>(leaves, 0);
}

}  // namespace soak
