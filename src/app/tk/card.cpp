#include "app/tk/card.hpp"

#include <algorithm>
#include <set>

#include "app/tk/app.hpp"
#include "zorvane/adapter/readiness.hpp"
#include "zorvane/native_probe.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/ui_theme.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace app::tk {

using zorvane::config::FAMILIES;
using zorvane::config::ROLES;

namespace {

constexpr std::string_view NEW_PROFILE = "Novo perfil";
constexpr std::string_view FAMILY_WIN = "WIN";
constexpr std::string_view FAMILY_WDO = "WDO";

// A saved value as text, the way the plan's values read when shown: text
// as it stands, whole numbers in decimal, other numbers in their shortest
// form.
std::string value_text(const zorvane::json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return zorvane::text::python_float_repr(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

// A member of a saved profile's per-family map; none when the map or the
// member is missing.
const zorvane::json::Value* family_entry(const zorvane::json::Value& binding, const char* map, std::string_view family) {
  const auto it = binding.find(map);
  if (it == binding.end() || !it->is_object()) return nullptr;
  const auto entry = it->find(std::string(family));
  return entry == it->end() ? nullptr : &*entry;
}

std::string tcl_list(Interp& tcl, const std::vector<std::string>& items) {
  std::vector<std::string> words{"list"};
  words.insert(words.end(), items.begin(), items.end());
  return tcl.call(words);
}

}  // namespace

Card::Card(App& app, int number_in, zorvane::Instance instance_in)
    : number(number_in),
      instance(std::move(instance_in)),
      alias(app.tcl(), "", "alias"),
      person(app.tcl(), "", "person"),
      profile(app.tcl(), NEW_PROFILE, "profile"),
      confirmed(app.tcl(), "0", "confirmed"),
      app_(app),
      tcl_(app.tcl()) {
  // 1. The card variables.
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) roles[f] = std::make_unique<Var>(tcl_, "DESATIVADO", "role");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) multipliers[f] = std::make_unique<Var>(tcl_, "1", "multiplier");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) sources[f] = std::make_unique<Var>(tcl_, "", "source");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) source_display_vars[f] = std::make_unique<Var>(tcl_, "", "source_display");

  // 2-4. Readiness and answer time.
  zorvane::adapter::Capability capability = zorvane::adapter::unverified_capability(instance.pid);
  try {
    capability = zorvane::adapter::inspect(instance);
    latency = zorvane::probe_communication(instance);
    app_._latencies[instance.pid] = *latency;
  } catch (const zorvane::RuntimeError& e) {
    diagnostic = std::string("Integração indisponível: ") + e.what();
  } catch (const zorvane::OsError& e) {
    diagnostic = std::string("Integração indisponível: ") + e.what();
  }
  app_.host().capabilities[instance.pid] = capability;

  // 5. Accounts and visible tickets.
  engine::Snapshots snaps;
  std::vector<std::string> boletas;
  std::int64_t chart_count = capability.chart_panels;
  try {
    snaps = zorvane::vcl::read_routing_snapshot(instance.pid);
    std::set<std::string> assets;
    std::int64_t visible = 0;
    for (const auto& target : zorvane::vcl::find_chart_trading_targets(instance.pid)) {
      if (!target.form_visible) continue;
      ++visible;
      if (!target.asset.empty()) assets.insert(target.asset);
    }
    boletas.assign(assets.begin(), assets.end());
    if (visible > 0) chart_count = visible;
  } catch (const zorvane::RuntimeError&) {
  } catch (const zorvane::OsError&) {
  }

  // 6. The diagnostic line.
  if (latency)
    diagnostic = "Comunicação OK (" + two_decimals(*latency) + " ms) · " + std::to_string(chart_count) +
                 " gráfico(s) · " + capability.reason;

  // 7. A real account among the detected ones.
  const zorvane::vcl::ProcessRoutingSnapshot* account = snaps.empty() ? nullptr : &snaps.front();
  if (account != nullptr && !zorvane::adapter::_is_simulator(*account)) app_._real_accounts_detected = true;

  const std::string account_text =
      account != nullptr ? account->account_id + " · " + account->broker_name : "Conta indisponível";
  const std::string chart_word = chart_count == 1 ? "gráfico" : "gráficos";
  std::string chart_text = "Sem gráfico aberto";
  if (!boletas.empty()) {
    chart_text.clear();
    for (std::size_t i = 0; i < boletas.size(); ++i) chart_text += (i > 0 ? ", " : "") + boletas[i];
    chart_text += " · " + std::to_string(chart_count) + " " + chart_word;
  } else if (chart_count != 0) {
    chart_text = std::to_string(chart_count) + " " + chart_word;
  }

  choices.emplace_back(NEW_PROFILE);
  for (const auto& binding : app_.host().bindings) {
    const auto it = binding.find("alias");
    if (it != binding.end()) choices.push_back(value_text(*it));
  }

  // 8-10. Widgets, the telemetry registration and its first update.
  build_widgets(account_text, chart_text, capability.can_execute);
  app_._telemetry_vars[instance.pid] = App::TelemetryDisplay{position_var.get(), orders_var.get(), position_label};
  app_._update_card_telemetry(instance.pid, snaps);
  validation = make("ttk::checkbutton", telemetry_row_, {"-variable", confirmed.name(), "-text", "Conferir conta"});
  pack(validation, {"-side", "right"});
  build_compact_and_details();

  // 11. Handlers.
  commands_.push_back(std::make_unique<Command>(tcl_, "toggle_details", [this] { toggle_details(); }));
  tcl_.call({detail_button, "configure", "-command", commands_.back()->name()});
  const auto visuals = [this] { update_visuals(); };
  alias.trace_write(visuals);
  person.trace_write(visuals);
  confirmed.trace_write(visuals);
  for (auto& var : roles) var->trace_write(visuals);
  for (auto& var : multipliers) var->trace_write(visuals);
  for (auto& var : sources) var->trace_write(visuals);
  position_var->trace_write(visuals);
  // A role or multiplier edited while copying changes what is copied.
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    seen_roles_[f] = roles[f]->get();
    seen_multipliers_[f] = multipliers[f]->get();
    roles[f]->trace_write([this, f] { on_copy_input_written(f); });
    multipliers[f]->trace_write([this, f] { on_copy_input_written(f); });
  }
  commands_.push_back(std::make_unique<Command>(tcl_, "profile_selected", [this] { on_profile_selected(); }));
  tcl_.call({"bind", combo, "<<ComboboxSelected>>", commands_.back()->name()});
}

Card::~Card() = default;

void Card::finish_build() {
  // 13. The saved profile of this terminal, when exactly one names it.
  const std::string executable = zorvane::text::casefold(instance.executable);
  const zorvane::json::Value* match = nullptr;
  int matches = 0;
  for (const auto& binding : app_.host().bindings) {
    const auto it = binding.find("executable");
    const std::string saved = it != binding.end() ? value_text(*it) : std::string();
    if (zorvane::text::casefold(saved) != executable) continue;
    ++matches;
    match = &binding;
  }
  if (matches == 1) {
    profile.set(value_text(match->at("alias")));
    apply_profile();
    if (app_.host().capabilities.at(instance.pid).can_execute) confirmed.set_bool(true);
  }
  // 14.
  update_visuals();
}

std::string Card::make(std::string_view type, const std::string& parent, std::vector<std::string> options) {
  return app_.make(type, parent, std::move(options));
}

void Card::pack(const std::string& path, std::vector<std::string> options) { app_.pack(path, std::move(options)); }

// A titled box: the title above the control, packed left in the parent.
std::string Card::field(const std::string& parent, const std::string& title, const std::function<std::string(const std::string&)>& control) {
  const std::string box = make("ttk::frame", parent, {"-style", "Card.TFrame"});
  pack(box, {"-side", "left", "-padx", "0 9"});
  pack(make("ttk::label", box, {"-text", title, "-style", "Field.TLabel"}), {"-anchor", "w", "-pady", "0 2"});
  pack(control(box), {"-anchor", "w"});
  return box;
}

void Card::build_widgets(const std::string& account_text, const std::string& chart_text, bool can_execute) {
  const std::string border(app_.colors().at("border"));
  outer = make("frame", app_.cards_frame, {"-background", border, "-padx", "1", "-pady", "1"});
  pack(outer, {"-fill", "x", "-pady", "4"});
  rail = make("frame", outer, {"-background", std::string(app_.colors().at("off")), "-width", "4"});
  pack(rail, {"-side", "left", "-fill", "y"});
  tcl_.call({"pack", "propagate", rail, "0"});
  const std::string body = make("ttk::frame", outer, {"-style", "Card.TFrame", "-padding", "12 9"});
  pack(body, {"-side", "left", "-fill", "x", "-expand", "1"});

  const std::string head = make("ttk::frame", body, {"-style", "Card.TFrame"});
  pack(head, {"-fill", "x"});
  title_label = make("ttk::label", head, {"-text", "Profit " + std::to_string(number), "-style", "CardTitle.TLabel"});
  pack(title_label, {"-side", "left", "-padx", "0 9"});
  role_badge_var = std::make_unique<Var>(tcl_, "INATIVA", "role_badge");
  role_badge_label = make("ttk::label", head, {"-textvariable", role_badge_var->name(), "-style", "OffChip.TLabel"});
  pack(role_badge_label, {"-side", "left", "-padx", "0 7"});
  identity_var = std::make_unique<Var>(tcl_, "Sem perfil", "identity");
  identity_chip = make("ttk::label", head, {"-textvariable", identity_var->name(), "-style", "CardChip.TLabel"});
  pack(identity_chip, {"-side", "left", "-padx", "0 7"});
  account_chip = make("ttk::label", head, {"-text", account_text, "-style", "MonoChip.TLabel"});
  pack(account_chip, {"-side", "left", "-padx", "0 7"});
  connection_chip =
      make("ttk::label", head, {"-text", latency ? "● " + two_decimals(*latency) + " ms" : "● Sem comunicação",
                                "-style", can_execute ? "GreenChip.TLabel" : "RedChip.TLabel"});
  pack(connection_chip, {"-side", "left", "-padx", "0 7"});
  detail_button = make("ttk::button", head, {"-text", "Detalhes ▾", "-style", "Ghost.TButton"});
  pack(detail_button, {"-side", "right", "-padx", "6 0"});
  commands_.push_back(std::make_unique<Command>(tcl_, "show_profit", [this] { show(); }));
  show_button = make("ttk::button", head,
                     {"-text", "Mostrar Profit", "-style", "Ghost.TButton", "-command", commands_.back()->name()});
  pack(show_button, {"-side", "right"});

  normal = make("ttk::frame", body, {"-style", "Card.TFrame"});
  compact = make("ttk::frame", body, {"-style", "Card.TFrame"});
  if (app_._compact_mode) pack(compact, {"-fill", "x", "-pady", "6 0"});
  else pack(normal, {"-fill", "x", "-pady", "7 0"});

  const std::string edit = make("ttk::frame", normal, {"-style", "Card.TFrame"});
  pack(edit, {"-fill", "x"});
  const std::string identity_fields = make("ttk::frame", edit, {"-style", "Card.TFrame"});
  pack(identity_fields, {"-side", "left", "-padx", "0 18"});
  field(identity_fields, "Perfil salvo", [this](const std::string& parent) {
    combo = make("ttk::combobox", parent, {"-textvariable", profile.name(), "-values", tcl_list(tcl_, choices),
                                           "-state", "readonly", "-width", "16"});
    return combo;
  });
  field(identity_fields, "Apelido", [this](const std::string& parent) {
    alias_entry = make("ttk::entry", parent, {"-textvariable", alias.name(), "-width", "16"});
    return alias_entry;
  });
  field(identity_fields, "Pessoa", [this](const std::string& parent) {
    person_entry = make("ttk::entry", parent, {"-textvariable", person.name(), "-width", "24"});
    return person_entry;
  });

  const std::string family_area = make("ttk::frame", edit, {"-style", "Card.TFrame"});
  pack(family_area, {"-side", "left"});
  std::vector<std::string> role_names(ROLES.begin(), ROLES.end());
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    const std::string family(FAMILIES[f]);
    const std::string block = make("ttk::frame", family_area, {"-style", "Card.TFrame"});
    pack(block, {"-side", "left", "-padx", "0 12"});
    role_badges[f] = make("ttk::label", block, {"-text", family, "-style", "OffChip.TLabel"});
    pack(role_badges[f], {"-anchor", "w", "-pady", "0 2"});
    const std::string line = make("ttk::frame", block, {"-style", "Card.TFrame"});
    pack(line, {"-anchor", "w"});
    role_combos[f] = make("ttk::combobox", line, {"-textvariable", roles[f]->name(), "-values",
                                                  tcl_list(tcl_, role_names), "-state", "readonly", "-width", "11"});
    pack(role_combos[f], {"-side", "left", "-padx", "0 5"});
    multiplier_entries[f] = make("ttk::entry", line, {"-textvariable", multipliers[f]->name(), "-width", "5"});
    pack(multiplier_entries[f], {"-side", "left"});
    source_rows[f] = make("ttk::frame", block, {"-style", "Card.TFrame"});
    pack(make("ttk::label", source_rows[f], {"-text", "Copiar de:", "-style", "Field.TLabel"}),
         {"-side", "left", "-padx", "0 5"});
    source_combos[f] = make("ttk::combobox", source_rows[f], {"-textvariable", source_display_vars[f]->name(),
                                                              "-state", "readonly", "-width", "16"});
    pack(source_combos[f], {"-side", "left"});
    commands_.push_back(std::make_unique<Command>(tcl_, "source_selected", [this, f] { on_source_selected(f); }));
    tcl_.call({"bind", source_combos[f], "<<ComboboxSelected>>", commands_.back()->name()});
  }

  telemetry_row_ = make("ttk::frame", normal, {"-style", "Card.TFrame"});
  pack(telemetry_row_, {"-fill", "x", "-pady", "8 0"});
  position_var = std::make_unique<Var>(tcl_, "Posição: —", "position");
  orders_var = std::make_unique<Var>(tcl_, "Ordens: —", "orders");
  position_label = make("ttk::label", telemetry_row_, {"-textvariable", position_var->name(), "-style", "MonoChip.TLabel"});
  pack(position_label, {"-side", "left", "-padx", "0 6"});
  orders_label = make("ttk::label", telemetry_row_, {"-textvariable", orders_var->name(), "-style", "MonoChip.TLabel"});
  pack(orders_label, {"-side", "left", "-padx", "0 6"});
  chart_label = make("ttk::label", telemetry_row_, {"-text", chart_text, "-style", "MonoChip.TLabel"});
  pack(chart_label, {"-side", "left"});
}

void Card::build_compact_and_details() {
  compact_roles = std::make_unique<Var>(tcl_, "", "compact_roles");
  compact_positions = std::make_unique<Var>(tcl_, "", "compact_positions");
  const std::string roles_label =
      make("ttk::label", compact, {"-textvariable", compact_roles->name(), "-style", "CardChip.TLabel"});
  pack(roles_label, {"-side", "left", "-padx", "0 7"});
  const std::string positions_label =
      make("ttk::label", compact, {"-textvariable", compact_positions->name(), "-style", "MonoChip.TLabel"});
  pack(positions_label, {"-side", "left", "-padx", "0 7"});
  pack(make("ttk::label", compact, {"-textvariable", orders_var->name(), "-style", "MonoChip.TLabel"}),
       {"-side", "left"});

  details = make("ttk::frame", normal, {"-style", "Detail.TFrame", "-padding", "10 7"});
  const std::string lines[] = {
      "Janela: " + (instance.title.empty() ? std::string("(sem título)") : instance.title),
      "Executável: " + instance.executable,
      "PID: " + std::to_string(instance.pid) + "  ·  Sessão: " + instance.runtime_key(),
      diagnostic,
  };
  for (const std::string& text : lines) {
    details_lines.push_back(make("ttk::label", details, {"-text", text, "-style", "Detail.TLabel"}));
    pack(details_lines.back(), {"-anchor", "w"});
  }
}

// ---- values ----

desktop::CardValues Card::values() const {
  desktop::CardValues v;
  v.instance = instance;
  v.alias = alias.get();
  v.person = person.get();
  v.profile = profile.get();
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    v.roles[f] = roles[f]->get();
    v.multipliers[f] = multipliers[f]->get();
    v.sources[f] = sources[f]->get();
  }
  v.confirmed = confirmed.get_bool();
  return v;
}

std::string Card::display_alias() const {
  const std::string trimmed = zorvane::text::trim(alias.get());
  return trimmed.empty() ? "PID " + std::to_string(instance.pid) : trimmed;
}

// ---- handlers ----

void Card::on_profile_selected() {
  apply_profile();
  tcl_.call({combo, "selection", "clear"});
}

void Card::apply_profile() {
  const std::string chosen = profile.get();
  const zorvane::json::Value* binding = nullptr;
  for (const auto& b : app_.host().bindings) {
    const auto it = b.find("alias");
    if (it != b.end() && it->is_string() && it->get<std::string>() == chosen) {
      binding = &b;
      break;
    }
  }
  if (binding == nullptr) return;
  const auto exe = binding->find("executable");
  const std::string saved_executable = exe != binding->end() ? value_text(*exe) : std::string();
  if (zorvane::text::casefold(saved_executable) != zorvane::text::casefold(instance.executable)) {
    app_.showerror("Perfil incompatível", "O caminho do Profit difere do perfil salvo. Revise antes de vincular.");
    profile.set(NEW_PROFILE);
    return;
  }
  // A profile brings roles, multipliers and sources: the copy running now
  // would no longer be the one the user checked.
  if (app_.host().copy_active) app_.host()._stop_copy("Perfil aplicado; cópia pausada para conferência.");
  alias.set(value_text(binding->at("alias")));
  const auto hint = binding->find("person_hint");
  person.set(hint != binding->end() && !hint->is_null() ? value_text(*hint) : std::string());
  // A hand-edited profile may lack its roles or multipliers map: the
  // defaults of a new card stand in for the missing entries.
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    const zorvane::json::Value* role = family_entry(*binding, "roles", FAMILIES[f]);
    roles[f]->set(role != nullptr ? value_text(*role) : std::string("DESATIVADO"));
    const zorvane::json::Value* multiplier = family_entry(*binding, "multipliers", FAMILIES[f]);
    multipliers[f]->set(multiplier != nullptr ? value_text(*multiplier) : std::string("1"));
    const zorvane::json::Value* source = family_entry(*binding, "sources", FAMILIES[f]);
    const bool empty = source == nullptr || source->is_null() || (source->is_string() && source->get<std::string>().empty());
    sources[f]->set(empty ? std::string() : zorvane::text::trim(value_text(*source)));
  }
}

void Card::on_source_selected(std::size_t family) {
  const std::string shown = source_display_vars[family]->get();
  std::string chosen;
  for (const SourceOption& option : source_options[family]) {
    if (option.text == shown) {
      chosen = option.alias;
      break;
    }
  }
  if (chosen == sources[family]->get()) return;
  sources[family]->set(chosen);
  if (app_.host().copy_active) app_.host()._stop_copy("Master de origem alterada; cópia pausada para conferência.");
  app_._sync_master_sections();
}

void Card::on_copy_input_written(std::size_t family) {
  const std::string role = roles[family]->get();
  const std::string multiplier = multipliers[family]->get();
  const bool role_changed = role != seen_roles_[family];
  const bool multiplier_changed = multiplier != seen_multipliers_[family];
  seen_roles_[family] = role;
  seen_multipliers_[family] = multiplier;
  if (!app_.host().copy_active) return;
  if (role_changed) app_.host()._stop_copy("Papel de conta alterado; cópia pausada para conferência.");
  else if (multiplier_changed) app_.host()._stop_copy("Multiplicador alterado; cópia pausada para conferência.");
}

void Card::toggle_details() {
  if (app_._compact_mode) app_._toggle_compact();
  if (app_.packed(details)) {
    tcl_.call({"pack", "forget", details});
    tcl_.call({detail_button, "configure", "-text", "Detalhes ▾"});
  } else {
    pack(details, {"-fill", "x", "-pady", "8 0"});
    tcl_.call({detail_button, "configure", "-text", "Detalhes ▴"});
  }
}

void Card::update_visuals() {
  const std::string trimmed_alias = zorvane::text::trim(alias.get());
  const std::string label = trimmed_alias.empty() ? "Sem perfil" : trimmed_alias;
  const std::string owner = zorvane::text::trim(person.get());
  identity_var->set(owner.empty() ? label : label + " · " + owner);
  std::string win_role;
  std::string wdo_role;
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    if (FAMILIES[f] == FAMILY_WIN) win_role = roles[f]->get();
    if (FAMILIES[f] == FAMILY_WDO) wdo_role = roles[f]->get();
  }
  tcl_.call({rail, "configure", "-background",
             zorvane::ui_theme::role_accent(win_role, wdo_role, confirmed.get_bool())});
  compact_positions->set(position_var->get());
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    const std::string role = roles[f]->get();
    tcl_.call({role_badges[f], "configure", "-style",
               role == "MASTER" ? "MasterChip.TLabel" : role == "SLAVE" ? "SlaveChip.TLabel" : "OffChip.TLabel"});
  }
  tcl_.call({validation, "configure", "-text", confirmed.get_bool() ? "✓ Sessão conferida" : "⚠ Conferir conta"});
  app_._sync_master_sections();
}

void Card::show() { app_.show_profit(instance); }

}  // namespace app::tk
