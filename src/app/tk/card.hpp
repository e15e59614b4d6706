#pragma once
// The account card of one detected terminal: its Tk variables (the card's
// whole editable state), its widgets, and its handlers. A card lives from
// the refresh that builds it to the next one; destroying it removes its
// variables, traces and commands (its widgets go with the card container's
// children).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/host.hpp"
#include "app/tk/tcl.hpp"
#include "zorvane/discovery.hpp"

namespace app::tk {

class App;

// A number with exactly two decimals and a point ("12.50").
std::string two_decimals(double value);

inline constexpr std::size_t FAMILY_COUNT = desktop::FAMILY_COUNT;
template <class T>
using PerFamily = std::array<T, FAMILY_COUNT>;

class Card {
 public:
  // Builds the card's variables and widgets at the end of `cards` and
  // registers its capability, latency and telemetry display with the App
  // (the probing steps of the build). The App appends the card to its list
  // and then calls finish_build().
  Card(App& app, int number, zorvane::Instance instance);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // The steps after the card is listed: profile auto-match, first visuals.
  void finish_build();

  // ---- handlers ----
  void apply_profile();
  void on_profile_selected();
  void on_source_selected(std::size_t family);
  void toggle_details();
  void update_visuals();
  void show();
  // A role or multiplier variable was written.
  void on_copy_input_written(std::size_t family);

  // The values the copy engine reads.
  desktop::CardValues values() const;
  // The display alias: the trimmed alias, or "PID " and the pid.
  std::string display_alias() const;

  int number;
  zorvane::Instance instance;

  // Card variables, in creation order.
  Var alias;
  Var person;
  Var profile;
  Var confirmed;
  PerFamily<std::unique_ptr<Var>> roles;
  PerFamily<std::unique_ptr<Var>> multipliers;
  PerFamily<std::unique_ptr<Var>> sources;
  PerFamily<std::unique_ptr<Var>> source_display_vars;
  std::unique_ptr<Var> role_badge_var;
  std::unique_ptr<Var> identity_var;
  std::unique_ptr<Var> position_var;
  std::unique_ptr<Var> orders_var;
  std::unique_ptr<Var> compact_roles;
  std::unique_ptr<Var> compact_positions;

  // The record the section logic reads and writes.
  struct SourceOption {
    std::string text;   // as shown in the selector
    std::string alias;  // the master's display alias
  };
  PerFamily<std::vector<SourceOption>> source_options;
  PerFamily<std::string> last_master_alias;

  // Widgets (Tk path names).
  std::string outer;
  std::string rail;
  std::string title_label;
  std::string role_badge_label;
  std::string identity_chip;
  std::string account_chip;
  std::string connection_chip;
  std::string detail_button;
  std::string show_button;
  std::string normal;
  std::string combo;
  std::string alias_entry;
  std::string person_entry;
  PerFamily<std::string> role_badges;
  PerFamily<std::string> role_combos;
  PerFamily<std::string> multiplier_entries;
  PerFamily<std::string> source_rows;
  PerFamily<std::string> source_combos;
  std::string position_label;
  std::string orders_label;
  std::string chart_label;
  std::string validation;
  std::string details;
  std::vector<std::string> details_lines;
  std::string compact;

  // Values of the build.
  std::optional<double> latency;
  std::string diagnostic;
  std::vector<std::string> choices;

 private:
  std::string make(std::string_view type, const std::string& parent, std::vector<std::string> options);
  void pack(const std::string& path, std::vector<std::string> options);
  std::string field(const std::string& parent, const std::string& title,
                    const std::function<std::string(const std::string&)>& control);
  void build_widgets(const std::string& account_text, const std::string& chart_text, bool can_execute);
  void build_compact_and_details();

  App& app_;
  Interp& tcl_;
  std::string telemetry_row_;
  // The role and multiplier texts last seen, to tell an edit from a
  // rewrite of the same text.
  PerFamily<std::string> seen_roles_;
  PerFamily<std::string> seen_multipliers_;
  std::vector<std::unique_ptr<Command>> commands_;
};

}  // namespace app::tk
