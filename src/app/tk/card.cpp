#include "app/tk/card.hpp"

#include <utility>

#include "app/session/json_values.hpp"
#include "app/session/texts.hpp"
#include "app/tk/app.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/ui_theme.hpp"

namespace app::tk {

using zorvane::config::FAMILIES;
using zorvane::config::ROLES;

namespace {

constexpr std::string_view FAMILY_WIN = "WIN";
constexpr std::string_view FAMILY_WDO = "WDO";

std::string tcl_list(Interp& tcl, const std::vector<std::string>& items) {
  std::vector<std::string> words{"list"};
  words.insert(words.end(), items.begin(), items.end());
  return tcl.call(words);
}

const session::TerminalCard& card_of(App& app, platform::Pid pid) { return app.host().cards_state.at(pid); }

// Writes a variable only when its text differs, since every write runs its
// traces.
void show_text(Var& var, const std::string& text) {
  if (var.get() != text) var.set(text);
}

}  // namespace

Card::Card(App& app, int number_in, zorvane::Instance instance_in)
    : number(number_in),
      instance(std::move(instance_in)),
      alias(app.tcl(), card_of(app, instance.pid).alias, "alias"),
      person(app.tcl(), card_of(app, instance.pid).person, "person"),
      profile(app.tcl(), card_of(app, instance.pid).profile, "profile"),
      confirmed(app.tcl(), card_of(app, instance.pid).confirmed ? "1" : "0", "confirmed"),
      app_(app),
      tcl_(app.tcl()) {
  const session::TerminalCard& shown = model();
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) roles[f] = std::make_unique<Var>(tcl_, shown.roles[f], "role");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f)
    multipliers[f] = std::make_unique<Var>(tcl_, shown.multipliers[f], "multiplier");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) sources[f] = std::make_unique<Var>(tcl_, shown.sources[f], "source");
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) source_display_vars[f] = std::make_unique<Var>(tcl_, "", "source_display");

  choices.emplace_back(session::NEW_PROFILE);
  for (const auto& binding : app_.host().bindings) {
    const auto it = binding.find("alias");
    if (it != binding.end()) choices.push_back(session::text_form(*it));
  }

  build_widgets();
  app_._telemetry_vars[instance.pid] = App::TelemetryDisplay{position_var.get(), orders_var.get(), position_label};
  app_.show_telemetry(instance.pid, session::CardTelemetry{shown.positions, shown.orders_total, shown.orders_open});
  validation = make("ttk::checkbutton", telemetry_row_, {"-variable", confirmed.name(), "-text", "Conferir conta"});
  pack(validation, {"-side", "right"});
  build_compact_and_details();
  hook_handlers();
}

Card::~Card() = default;

void Card::hook_handlers() {
  commands_.push_back(std::make_unique<Command>(tcl_, "toggle_details", [this] { toggle_details(); }));
  tcl_.call({detail_button, "configure", "-command", commands_.back()->name()});
  alias.trace_write([this] { on_written([this] { model().alias = alias.get(); }); });
  person.trace_write([this] { on_written([this] { model().person = person.get(); }); });
  confirmed.trace_write([this] { on_written([this] { model().confirmed = confirmed.get_bool(); }); });
  // A role or multiplier edited while copying changes what is copied: the
  // session pauses.
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    roles[f]->trace_write([this, f] { on_written([this, f] { app_.host().set_role(model(), f, roles[f]->get()); }); });
  }
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    multipliers[f]->trace_write([this, f] {
      // The field's mark is the window's own: at once, even while a job runs.
      mark_multiplier(f);
      on_written([this, f] { app_.host().set_multiplier(model(), f, multipliers[f]->get()); });
    });
  }
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    sources[f]->trace_write([this, f] { on_written([this, f] { model().sources[f] = sources[f]->get(); }); });
  }
  position_var->trace_write([this] { update_visuals(); });
  commands_.push_back(std::make_unique<Command>(tcl_, "profile_selected", [this] { on_profile_selected(); }));
  tcl_.call({"bind", combo, "<<ComboboxSelected>>", commands_.back()->name()});
}

void Card::on_written(const std::function<void()>& take) {
  when_idle([this, take] {
    take();
    update_visuals();
  });
}

void Card::when_idle(std::function<void()> action) {
  // A detection may have taken the card away before the job in flight ends.
  app_.host().when_idle([alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
    if (!alive.expired()) action();
  });
}

void Card::finish_build() {
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) mark_multiplier(f);
  update_visuals();
}

void Card::mark_multiplier(std::size_t family) {
  bool valid = true;
  try {
    zorvane::parse_multiplier(multipliers[family]->get());
  } catch (const zorvane::ValueError&) {
    valid = false;
  }
  tcl_.call({multiplier_entries[family], "configure", "-style", valid ? "" : INVALID_ENTRY_STYLE});
}

session::TerminalCard& Card::model() { return app_.host().cards_state.at(instance.pid); }

void Card::show_model() {
  const session::TerminalCard& shown = model();
  show_text(alias, shown.alias);
  show_text(person, shown.person);
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
    show_text(*roles[f], shown.roles[f]);
    show_text(*multipliers[f], shown.multipliers[f]);
    show_text(*sources[f], shown.sources[f]);
  }
  show_text(profile, shown.profile);
}

void Card::show_sources() {
  for (std::size_t f = 0; f < FAMILY_COUNT; ++f) show_text(*sources[f], model().sources[f]);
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

void Card::build_widgets() {
  const session::TerminalCard& shown = model();
  const std::string account_text =
      shown.account_read ? shown.account_id + " · " + shown.broker_name : "Conta indisponível";
  const std::string chart_word = shown.chart_count == 1 ? "gráfico" : "gráficos";
  std::string chart_text = "Sem gráfico aberto";
  if (!shown.boletas.empty()) {
    chart_text = session::join(shown.boletas, ", ") + " · " + std::to_string(shown.chart_count) + " " + chart_word;
  } else if (shown.chart_count != 0) {
    chart_text = std::to_string(shown.chart_count) + " " + chart_word;
  }
  const auto measured = app_.host()._latencies.find(instance.pid);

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
      make("ttk::label", head,
           {"-text", measured != app_.host()._latencies.end() ? app_.shown_text("● " + two_decimals(measured->second) + " ms")
                                                              : "● Sem comunicação",
            "-style", shown.can_execute ? "GreenChip.TLabel" : "RedChip.TLabel"});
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
      "Janela: " + model().title,
      "Executável: " + instance.executable,
      "PID: " + std::to_string(instance.pid) + "  ·  Sessão: " + instance.runtime_key(),
      app_.shown_text(model().diagnostic),
  };
  for (const std::string& text : lines) {
    details_lines.push_back(make("ttk::label", details, {"-text", text, "-style", "Detail.TLabel"}));
    pack(details_lines.back(), {"-anchor", "w"});
  }
}

// ---- handlers ----

void Card::on_profile_selected() {
  // The profile chosen now, whenever the session takes it.
  when_idle([this, chosen = profile.get()] {
    profile.set(chosen);
    apply_profile();
  });
  tcl_.call({combo, "selection", "clear"});
}

void Card::apply_profile() {
  app_.host().apply_profile(model(), profile.get());
  show_model();
}

void Card::on_source_selected(std::size_t family) {
  when_idle([this, family, shown_text = source_display_vars[family]->get()] { take_source(family, shown_text); });
}

void Card::take_source(std::size_t family, const std::string& shown_text) {
  std::string chosen;
  for (const session::MasterOption& option : source_options[family]) {
    if (option.label == shown_text) {
      chosen = option.alias;
      break;
    }
  }
  if (!app_.host().set_source(model(), family, chosen)) return;
  sources[family]->set(chosen);
  app_._sync_master_sections();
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
