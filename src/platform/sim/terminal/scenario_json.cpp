// Scenario files: the JSON format documented in scenario.hpp, read strictly
// (an unknown key or a wrong type is an error naming where it is).
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/sim/terminal/scenario.hpp"
#include "platform/sim/terminal/text.hpp"

namespace platform::sim {
namespace {

using Json = nlohmann::json;

// Every error in the format leaves through here as std::invalid_argument, with the path of the
// offending value in the message, such as "scenario.terminals[0].accounts[1].broker_id". It must
// stay noreturn: callers go on as if the value were good, and choice() has no return after its
// last call to it.
[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw std::invalid_argument("scenario file, " + where + ": " + what);
}

// One JSON object being read: each key taken once; keys left over are
// refused by done().
class Object {
 public:
  // Keeps a reference to the JSON value, not a copy, so the parsed document must outlive every
  // Object made over a part of it. The where text is copied. A JSON null is not an object and is
  // refused here.
  Object(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
    if (!json_.is_object()) refuse(where_, "not an object");
  }
  const std::string& where() const { return where_; }
  // Marks the key as known even when it is absent, which costs nothing because done() walks only
  // the keys that are present. Asking is therefore enough to make a key acceptable, whether or not
  // its value is then read.
  bool has(const char* key) {
    taken_.insert(key);
    return json_.contains(key);
  }
  const Json& at(const char* key) {
    if (!has(key)) refuse(where_, std::string("\"") + key + "\" missing");
    return json_.at(key);
  }
  std::string path(const char* key) const { return where_ + "." + key; }

  // The fallback stands only for an absent key. A present key with null or another type is refused
  // rather than treated as left out, and the other typed readers below follow the same rule.
  std::string text(const char* key, std::string fallback = {}) {
    if (!has(key)) return fallback;
    const Json& v = json_.at(key);
    if (!v.is_string()) refuse(path(key), "not a string");
    return v.get<std::string>();
  }
  // Whole numbers pass too, so a price may be written 128000 or 128000.0.
  double number(const char* key, double fallback = 0.0) {
    if (!has(key)) return fallback;
    const Json& v = json_.at(key);
    if (!v.is_number()) refuse(path(key), "not a number");
    return v.get<double>();
  }
  // A number written with a fraction part is refused even when it is whole: 2 passes, 2.0 does
  // not.
  std::int64_t integer(const char* key, std::int64_t fallback = 0) {
    if (!has(key)) return fallback;
    const Json& v = json_.at(key);
    if (!v.is_number_integer()) refuse(path(key), "not an integer");
    return v.get<std::int64_t>();
  }
  bool flag(const char* key, bool fallback = false) {
    if (!has(key)) return fallback;
    const Json& v = json_.at(key);
    if (!v.is_boolean()) refuse(path(key), "not true or false");
    return v.get<bool>();
  }
  // Goes through integer(), so the file can give whole milliseconds only; 300 becomes 300,000,000
  // ns. The fallback is already in nanoseconds and is returned untouched.
  std::chrono::nanoseconds millis(const char* key, std::chrono::nanoseconds fallback) {
    if (!has(key)) return fallback;
    return std::chrono::milliseconds(integer(key));
  }
  // Turns a name into its enum value by exact, case-sensitive comparison with the listed names.
  // The fallback is for an absent key alone; a misspelt name is refused, so a typing error cannot
  // quietly select the default.
  template <class T>
  T choice(const char* key, T fallback, std::initializer_list<std::pair<const char*, T>> names) {
    if (!has(key)) return fallback;
    const std::string name = text(key);
    for (const auto& [n, v] : names) {
      if (name == n) return v;
    }
    refuse(path(key), "unknown value \"" + name + "\"");
  }
  // Each element of an array.
  void each(const char* key, const std::function<void(const Json&, const std::string&)>& f) {
    if (!has(key)) return;
    const Json& v = json_.at(key);
    if (!v.is_array()) refuse(path(key), "not an array");
    // The index goes into the path, so the second terminal's first chart is reported as
    // "scenario.terminals[1].charts[0]". An empty array makes no calls.
    for (std::size_t i = 0; i < v.size(); ++i) f(v[i], path(key) + "[" + std::to_string(i) + "]");
  }
  // Each name and value of an object.
  void members(const char* key, const std::function<void(const std::string&, const Json&, const std::string&)>& f) {
    if (!has(key)) return;
    Object o(json_.at(key), path(key));
    for (const auto& [name, value] : o.json_.items()) {
      o.taken_.insert(name);
      f(name, value, o.path(name.c_str()));
    }
  }
  // Each name and number of an object.
  void prices(const char* key, const std::function<void(const std::string&, double)>& f) {
    members(key, [&](const std::string& name, const Json& value, const std::string& where) {
      if (!value.is_number()) refuse(where, "not a number");
      f(name, value.get<double>());
    });
  }
  // Call it last, once every key the format allows has been asked for; a key asked for later would
  // be refused here as unknown. Code that hands an Object to a helper must know which of the two
  // calls this.
  void done() const {
    for (const auto& [key, value] : json_.items()) {
      if (!taken_.contains(key)) refuse(where_, "unknown key \"" + key + "\"");
    }
  }

 private:
  const Json& json_;
  std::string where_;
  std::set<std::string> taken_;
};

// Shared by standing orders and by the timeline's place and market actions. It does not call
// done(), because both callers read further keys from the same object. Each current value of s
// serves as its own fallback, so the defaults stay in OrderDef alone.
void read_order_terms(Object& o, OrderDef& s) {
  s.asset = o.text("asset", s.asset);
  s.account = o.text("account", s.account);
  s.side = o.choice("side", s.side, {{"buy", Side::buy}, {"sell", Side::sell}});
  s.type = o.choice("type", s.type, {{"limit", OrderType::limit}, {"stop", OrderType::stop}, {"market", OrderType::market}});
  s.quantity = o.integer("quantity", s.quantity);
  s.price = o.number("price", s.price);
  s.stop_price = o.number("stop_price", s.stop_price);
}

// Leaves done() to read_terminal, which has taken "name" from the same object.
OrderDef read_standing_order(Object& o) {
  OrderDef s;
  read_order_terms(o, s);
  s.state = o.choice("state", s.state,
                     {{"pending", OrderState::pending},
                      {"open", OrderState::open},
                      {"partly_filled", OrderState::partly_filled},
                      {"filled", OrderState::filled},
                      {"cancelled", OrderState::cancelled},
                      {"rejected", OrderState::rejected},
                      {"expired", OrderState::expired}});
  s.traded = o.integer("traded", s.traded);
  // Assigned only when given, so an order without these keys keeps what OrderDef starts with and
  // is not handed a made-up 0 or empty id.
  if (o.has("profit_id")) s.profit_id = o.integer("profit_id");
  if (o.has("order_id")) s.order_id = o.text("order_id");
  s.strategy_id = o.integer("strategy_id", s.strategy_id);
  s.strategy_copy = o.flag("strategy_copy", s.strategy_copy);
  s.oco_type = static_cast<std::uint8_t>(o.integer("oco_type", s.oco_type));
  return s;
}

// Starts from a default TerminalTiming and passes each member as its own fallback, so a file that
// gives only "ack_ms" changes only that delay. The object holds nothing but timing keys, hence
// done() is called here.
TerminalTiming read_timing(Object& o) {
  TerminalTiming t;
  t.min_message_delay = o.millis("min_message_ms", t.min_message_delay);
  t.max_message_delay = o.millis("max_message_ms", t.max_message_delay);
  t.ack_delay = o.millis("ack_ms", t.ack_delay);
  t.id_delay = o.millis("id_ms", t.id_delay);
  t.fill_delay = o.millis("fill_ms", t.fill_delay);
  t.edit_delay = o.millis("edit_ms", t.edit_delay);
  t.cancel_delay = o.millis("cancel_ms", t.cancel_delay);
  t.popup_delay = o.millis("popup_ms", t.popup_delay);
  t.editor_open_delay = o.millis("editor_open_ms", t.editor_open_delay);
  t.editor_bind_delay = o.millis("editor_bind_ms", t.editor_bind_delay);
  t.editor_load_delay = o.millis("editor_load_ms", t.editor_load_delay);
  t.dialog_delay = o.millis("dialog_ms", t.dialog_delay);
  o.done();
  return t;
}

// Works as read_timing does, over the "switches" object. The keys are independent of each other:
// "late_popup_ms" is accepted and stored whatever "popups" says, and likewise "dialog_linger_ms"
// beside any "dialog" mode.
TerminalSwitches read_switches(Object& o) {
  TerminalSwitches s;
  s.ignore_disabled_buttons = o.flag("ignore_disabled_buttons", s.ignore_disabled_buttons);
  s.strict_dpi = o.flag("strict_dpi", s.strict_dpi);
  s.stale_until_repaint = o.flag("stale_until_repaint", s.stale_until_repaint);
  s.first_paint_ignored = o.flag("first_paint_ignored", s.first_paint_ignored);
  s.popups = o.choice("popups", s.popups,
                      {{"normal", PopupMode::normal},
                       {"none", PopupMode::none},
                       {"late", PopupMode::late},
                       {"two_at_once", PopupMode::two_at_once},
                       {"hidden", PopupMode::hidden}});
  s.late_popup_delay = o.millis("late_popup_ms", s.late_popup_delay);
  s.escape_ignored = o.flag("escape_ignored", s.escape_ignored);
  s.marker_edit_enabled = o.flag("marker_edit_enabled", s.marker_edit_enabled);
  s.marker_cancel_enabled = o.flag("marker_cancel_enabled", s.marker_cancel_enabled);
  s.wrong_row_selected = o.flag("wrong_row_selected", s.wrong_row_selected);
  s.order_list_sort = o.choice("order_list_sort", s.order_list_sort,
                               {{"by_placement", OrderListSort::by_placement},
                                {"newest_first", OrderListSort::newest_first},
                                {"by_price", OrderListSort::by_price}});
  s.order_list_cancel_enabled = o.flag("order_list_cancel_enabled", s.order_list_cancel_enabled);
  s.order_list_edit_enabled = o.flag("order_list_edit_enabled", s.order_list_edit_enabled);
  s.editor_stays_open = o.flag("editor_stays_open", s.editor_stays_open);
  s.confirm_edits = o.flag("confirm_edits", s.confirm_edits);
  s.confirm_cancels = o.flag("confirm_cancels", s.confirm_cancels);
  s.dialog = o.choice("dialog", s.dialog,
                      {{"normal", DialogMode::normal},
                       {"stays_visible", DialogMode::stays_visible},
                       {"times_out", DialogMode::times_out},
                       {"never_appears", DialogMode::never_appears}});
  s.dialog_linger = o.millis("dialog_linger_ms", s.dialog_linger);
  s.ok_enabled_after = o.millis("ok_enabled_after_ms", s.ok_enabled_after);
  s.ok_with_ampersand = o.flag("ok_with_ampersand", s.ok_with_ampersand);
  s.decoy_static_ok = o.flag("decoy_static_ok", s.decoy_static_ok);
  s.decoy_disabled_ok = o.flag("decoy_disabled_ok", s.decoy_disabled_ok);
  s.ok_click_needs_active_dialog = o.flag("ok_click_needs_active_dialog", s.ok_click_needs_active_dialog);
  o.done();
  return s;
}

void read_market(ScenarioBuilder& scenario, Object& o) {
  if (o.has("seed")) {
    const std::int64_t seed = o.integer("seed");
    // The seed is stored unsigned, where -1 would turn into 18446744073709551615, so negative
    // numbers are refused before the cast.
    if (seed < 0) refuse(o.path("seed"), "below 0");
    scenario.market_seed(static_cast<std::uint64_t>(seed));
  }
  // An empty "market" object still asks for a shared market. The test matters because emplace()
  // would replace a market already there, along with a seed set in it.
  if (!scenario.def().market) scenario.def().market.emplace();  // a market with no contract yet
  o.members("contracts", [&](const std::string& asset, const Json& j, const std::string& where) {
    Object c(j, where);
    ContractDef contract;
    // Checked by hand because number() would return 0.0 for a missing key, and the message would
    // then be about a bad price instead of an absent one.
    if (!c.has("start_price")) refuse(where, "\"start_price\" missing");
    contract.start_price = c.number("start_price");
    // Without the key, ContractDef's own default goes on to market_contract, which judges the
    // settings as a whole.
    contract.tick = c.number("tick", contract.tick);
    contract.step = c.millis("step_ms", contract.step);
    contract.max_ticks = c.integer("max_ticks", contract.max_ticks);
    c.done();
    // market_contract knows nothing of the file, so its error is thrown again with the contract's
    // place, such as "scenario.market.contracts.WINZ25", in front.
    try {
      scenario.market_contract(asset, contract);
    } catch (const std::invalid_argument& e) {
      refuse(where, e.what());
    }
  });
  o.done();
}

// Fills one terminal through the builder, in the same calls a test would make. Optional settings
// are mostly passed on only when their key is present, so the builder's own defaults hold for the
// rest.
void read_terminal(ScenarioBuilder& scenario, Object& o) {
  const std::string name = o.text("name");
  if (name.empty()) refuse(o.where(), "a terminal needs a name");
  TerminalBuilder t = scenario.terminal(name);
  if (o.has("pid")) t.pid(static_cast<Pid>(o.integer("pid")));
  if (o.has("creation_time")) t.creation_time(static_cast<std::uint64_t>(o.integer("creation_time")));
  if (o.has("title")) t.title(utf16(o.text("title")));
  if (o.has("image_path")) t.image_path(utf16(o.text("image_path")));
  t.build(o.choice("build", TerminalBuild::first_known_globals,
                   {{"first_known_globals", TerminalBuild::first_known_globals},
                    {"second_known_globals", TerminalBuild::second_known_globals},
                    {"globals_found_by_scan", TerminalBuild::globals_found_by_scan}}));
  t.minimized(o.flag("minimized"));
  // 0 and an absent key differ: 0 is set as the delay, while without the key market_delay is never
  // called and the seeded default applies.
  if (o.has("market_delay_ms")) {
    const std::int64_t delay = o.integer("market_delay_ms");
    if (delay < 0) refuse(o.path("market_delay_ms"), "below 0");
    t.market_delay(std::chrono::milliseconds(delay));
  }
  o.each("accounts", [&](const Json& j, const std::string& where) {
    Object a(j, where);
    const std::string account = a.text("name");
    if (account.empty()) refuse(where, "an account needs a name");
    // The id falls back to the account's name, so {"name": "main"} gets the id "main". The other
    // fallbacks repeat the default arguments of TerminalBuilder::account, which are never used
    // here as every argument is passed; change both together.
    t.account(account, a.text("account_id", account), static_cast<std::uint64_t>(a.integer("broker_id", 15009)),
              a.text("broker", "Simulador"), a.text("titular", "Fulano"));
    // Runs after the account was added, since each position names it. A net is signed: -2 means
    // two more sold than bought.
    a.prices("positions", [&](const std::string& asset, double net) {
      t.position(asset, static_cast<std::int64_t>(net), account);
    });
    a.done();
  });
  o.each("charts", [&](const Json& j, const std::string& where) {
    Object c(j, where);
    SimChartForm form = standard_chart(utf16(c.text("asset", "WINZ25")));
    form.chart_trading_visible = c.flag("ticket", true);
    form.visible = c.flag("visible", true);
    c.done();
    t.chart(std::move(form));
  });
  o.each("order_lists", [&](const Json& j, const std::string& where) {
    Object l(j, where);
    // Each edge has its own fallback, so {"left": 300} gives the rectangle 300, 100, 700, 500. The
    // four numbers match the default of TerminalBuilder::order_list.
    const Rect r{static_cast<std::int32_t>(l.integer("left", 100)), static_cast<std::int32_t>(l.integer("top", 100)),
                 static_cast<std::int32_t>(l.integer("right", 700)), static_cast<std::int32_t>(l.integer("bottom", 500))};
    l.done();
    t.order_list(r);
  });
  o.each("orders", [&](const Json& j, const std::string& where) {
    Object order(j, where);
    const std::string order_name = order.text("name");
    if (order_name.empty()) refuse(where, "an order needs a name");
    OrderDef def = read_standing_order(order);
    order.done();
    try {
      t.order(order_name, def);
    } catch (const std::invalid_argument& e) {
      refuse(where, e.what());
    }
  });
  o.prices("last_prices", [&](const std::string& asset, double price) { t.last_price(asset, price); });
  if (o.has("timing")) {
    Object timing(o.at("timing"), o.path("timing"));
    t.timing(read_timing(timing));
  }
  if (o.has("switches")) {
    Object switches(o.at("switches"), o.path("switches"));
    t.switches(read_switches(switches));
  }
  o.done();
}

// Reads one timeline entry. Whether the terminal it names exists is not checked here but in
// build(), when all terminals are known.
void read_action(ScenarioBuilder& scenario, Object& o) {
  TimelineAction a;
  a.terminal = o.text("terminal");
  a.order = o.text("order");
  // Without this test a forgotten time would read as 0 and the action would be due as soon as the
  // scenario is built. An explicit 0 is accepted.
  if (!o.has("at_ms")) refuse(o.where(), "\"at_ms\" missing");
  const auto at = std::chrono::milliseconds(o.integer("at_ms"));
  a.kind = o.choice("action", TimelineAction::Kind::place,
                    {{"place", TimelineAction::Kind::place},
                     {"edit", TimelineAction::Kind::edit},
                     {"cancel", TimelineAction::Kind::cancel},
                     {"partial_fill", TimelineAction::Kind::partial_fill},
                     {"fill", TimelineAction::Kind::fill},
                     {"oco_exit", TimelineAction::Kind::oco_exit},
                     {"market", TimelineAction::Kind::market}});
  // The place fallback above is never acted on, because an absent "action" is refused here.
  if (!o.has("action")) refuse(o.where(), "\"action\" missing");
  if (a.terminal.empty() || a.order.empty()) refuse(o.where(), "an action needs \"terminal\" and \"order\"");
  // Only the keys that belong to the kind are asked for, so done() refuses the others: "quantity"
  // passes for a partial_fill but is an unknown key for a fill or a cancel.
  switch (a.kind) {
    case TimelineAction::Kind::place:
    case TimelineAction::Kind::market:
      read_order_terms(o, a.def);
      break;
    case TimelineAction::Kind::edit:
    case TimelineAction::Kind::oco_exit:
      a.price = o.number("price");
      // Stays empty when left out, which keeps "no stop price given" apart from a stop price of 0.
      if (o.has("stop_price")) a.stop_price = o.number("stop_price");
      break;
    case TimelineAction::Kind::partial_fill:
      a.quantity = o.integer("quantity");
      break;
    default:
      break;
  }
  o.done();
  scenario.at(at, std::move(a));
}

}  // namespace

// The parsed document lives in this function while the Objects refer into it; the builder returned
// holds its own values. Syntax errors, empty text included, are turned into the same exception
// type as format errors, so callers catch one type. Any error discards the half-filled builder.
ScenarioBuilder ScenarioBuilder::from_json(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    refuse("text", e.what());
  }
  ScenarioBuilder scenario;
  Object root(json, "scenario");
  root.prices("last_prices", [&](const std::string& asset, double price) { scenario.last_price(asset, price); });
  if (root.has("market")) {
    Object market(root.at("market"), root.path("market"));
    read_market(scenario, market);
  }
  root.each("terminals", [&](const Json& j, const std::string& where) {
    Object t(j, where);
    read_terminal(scenario, t);
  });
  root.each("timeline", [&](const Json& j, const std::string& where) {
    Object a(j, where);
    read_action(scenario, a);
  });
  // Comes after all four sections, so an error inside a section is reported before an unknown key
  // at the top level.
  root.done();
  return scenario;
}

ScenarioBuilder ScenarioBuilder::load(const std::string& path) {
  // Binary mode hands the bytes to the parser unchanged, where Windows text mode would translate
  // line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("scenario file " + path + " cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return from_json(text.str());
}

}  // namespace platform::sim
