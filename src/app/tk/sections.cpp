// The section pass (master, slave and other cards under their headers,
// master numbers, the slaves' master selectors, over the session's source
// reconciliation) and the compact view.

#include <map>
#include <mutex>

#include "app/tk/app.hpp"
#include "app/session/json_values.hpp"
#include "app/session/texts.hpp"
#include "zorvane/support/text.hpp"

namespace app::tk {

using zorvane::config::FAMILIES;

namespace {

bool has_role(const Card& card, std::string_view role) {
  for (const auto& var : card.roles) {
    if (var->get() == role) return true;
  }
  return false;
}

}  // namespace

void App::_sync_master_sections() {
  // The sections are the session's: while a job runs they wait for its end.
  if (host_->busy()) {
    sections_due_ = true;
    return;
  }
  sync_master_sections_now();
}

void App::sync_master_sections_now() {
  sections_due_ = false;
  if (_syncing_sections || sections.master.empty()) return;
  std::lock_guard hold(host_->_lock);
  _syncing_sections = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{_syncing_sections};

  // Sections, numbers, renames and repaired sources are the session's; the
  // cards then show the sources it moved (their nested passes return at
  // once).
  const session::Reconciliation reconciled = host_->reconcile_sources();
  for (const auto& card : cards_) card->show_sources();
  names_ = host_->names_of_terminals();

  std::map<platform::Pid, int> master_numbers;
  for (std::size_t i = 0; i < reconciled.master_cards.size(); ++i)
    master_numbers[reconciled.master_cards[i]->pid] = static_cast<int>(i) + 1;
  std::vector<Card*> master_cards;
  std::vector<Card*> slave_cards;
  std::vector<Card*> other_cards;
  for (const auto& card : cards_) {
    const auto number = master_numbers.find(card->instance.pid);
    const bool master = number != master_numbers.end();
    const bool slave = !master && has_role(*card, session::ROLE_SLAVE);
    (master ? master_cards : slave ? slave_cards : other_cards).push_back(card.get());
    card->role_badge_var->set(master ? "MASTER " + std::to_string(number->second) : slave ? "SLAVE" : "INATIVA");
    tcl().call({card->role_badge_label, "configure", "-style",
                master ? "MasterChip.TLabel" : slave ? "SlaveChip.TLabel" : "OffChip.TLabel"});
  }

  for (const auto& card : cards_) {
    std::vector<std::string> parts;
    for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
      const std::string family(FAMILIES[f]);
      const std::string role = card->roles[f]->get();
      if (role != session::ROLE_SLAVE) {
        card->source_options[f].clear();
        tcl().call({card->source_combos[f], "configure", "-values", ""});
        if (packed(card->source_rows[f])) tcl().call({"pack", "forget", card->source_rows[f]});
        parts.push_back(role == session::ROLE_MASTER
                            ? family + ": MASTER " + std::to_string(master_numbers.at(card->instance.pid))
                            : family + ": " + role);
        continue;
      }
      const auto& options = reconciled.masters_by_family[f];
      card->source_options[f] = options;
      std::vector<std::string> words{"list"};
      for (const session::MasterOption& option : options) words.push_back(option.label);
      tcl().call({card->source_combos[f], "configure", "-values", tcl().call(words)});
      const std::string current = zorvane::text::trim(card->sources[f]->get());
      const session::MasterOption* matched = nullptr;
      for (const session::MasterOption& option : options) {
        if (!current.empty() && session::folded_name(option.alias) == session::folded_name(current)) {
          matched = &option;
          break;
        }
      }
      std::string note;
      if (matched != nullptr) {
        card->source_display_vars[f]->set(matched->label);
        note = " ← " + matched->label;
      } else if (current.empty()) {
        card->source_display_vars[f]->set(options.empty() ? "(Sem Master)" : "(Escolha uma Master)");
        note = options.empty() ? "" : " ← (Escolher Master)";
      } else {
        card->source_display_vars[f]->set("⚠ " + current + " (inativa)");
        note = " ← " + current + " (inativa)";
      }
      if (!packed(card->source_rows[f])) pack(card->source_rows[f], {"-anchor", "w", "-pady", "4 0"});
      parts.push_back(family + ": SLAVE ×" + card->multipliers[f]->get() + note);
    }
    card->compact_roles->set(session::join(parts, "   "));
  }

  sections.master_count_var->set("CONTAS MASTER (" + std::to_string(master_cards.size()) + ")");
  sections.slave_count_var->set("CONTAS SLAVE (" + std::to_string(slave_cards.size()) + ")");
  sections.other_count_var->set("OUTRAS CONTAS (" + std::to_string(other_cards.size()) + ")");
  const auto show_hint = [this](const std::string& hint, bool shown) {
    if (!shown) tcl().call({"pack", "forget", hint});
    else if (!packed(hint)) pack(hint, {"-side", "left"});
  };
  show_hint(sections.master_empty_label, master_cards.empty());
  show_hint(sections.slave_empty_label, slave_cards.empty());

  for (const std::string* header : {&sections.master, &sections.slave, &sections.other}) {
    if (packed(*header)) tcl().call({"pack", "forget", *header});
  }
  for (const auto& card : cards_) {
    if (packed(card->outer)) tcl().call({"pack", "forget", card->outer});
  }
  const auto pack_section = [this](const std::string& header, const std::vector<Card*>& members) {
    pack(header, {"-fill", "x"});
    for (const Card* card : members) pack(card->outer, {"-fill", "x", "-pady", "4"});
  };
  pack_section(sections.master, master_cards);
  pack_section(sections.slave, slave_cards);
  if (!other_cards.empty()) pack_section(sections.other, other_cards);
}

void App::_toggle_compact() {
  _compact_mode = !_compact_mode;
  tcl().call({compact_btn, "configure", "-text", _compact_mode ? "Editar contas" : "Modo compacto"});
  for (const auto& card : cards_) {
    if (_compact_mode) {
      tcl().call({"pack", "forget", card->normal});
      pack(card->compact, {"-fill", "x", "-pady", "6 0"});
    } else {
      tcl().call({"pack", "forget", card->compact});
      pack(card->normal, {"-fill", "x", "-pady", "7 0"});
    }
  }
}

}  // namespace app::tk
