// The section pass (master, slave and other cards under their headers,
// master numbers, slave sources kept in line with the masters) and the
// compact view.

#include <map>

#include "app/tk/app.hpp"
#include "zorvane/support/text.hpp"

namespace app::tk {

using zorvane::config::FAMILIES;

namespace {

struct MasterEntry {
  int number = 0;
  std::string alias;
  std::string text;  // "Master 2 · Conta B"
};

bool has_role(const Card& card, std::string_view role) {
  for (const auto& var : card.roles) {
    if (var->get() == role) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? std::string(separator) : "") + items[i];
  return out;
}

}  // namespace

void App::_sync_master_sections() {
  if (_syncing_sections || sections.master.empty()) return;
  _syncing_sections = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{_syncing_sections};

  std::vector<Card*> master_cards;
  std::vector<Card*> slave_cards;
  std::vector<Card*> other_cards;
  for (const auto& card : cards_) {
    if (has_role(*card, "MASTER")) master_cards.push_back(card.get());
    else if (has_role(*card, "SLAVE")) slave_cards.push_back(card.get());
    else other_cards.push_back(card.get());
  }

  std::map<const Card*, int> master_numbers;
  for (std::size_t i = 0; i < master_cards.size(); ++i) master_numbers[master_cards[i]] = static_cast<int>(i) + 1;
  for (const auto& card : cards_) {
    const auto number = master_numbers.find(card.get());
    const bool slave = number == master_numbers.end() && has_role(*card, "SLAVE");
    card->role_badge_var->set(number != master_numbers.end() ? "MASTER " + std::to_string(number->second)
                              : slave                        ? "SLAVE"
                                                             : "INATIVA");
    tcl().call({card->role_badge_label, "configure", "-style",
                number != master_numbers.end() ? "MasterChip.TLabel"
                : slave                        ? "SlaveChip.TLabel"
                                               : "OffChip.TLabel"});
  }

  // Masters renamed since the last pass take their slaves with them.
  for (const auto& card : cards_) {
    const std::string current_alias = card->display_alias();
    for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
      if (card->roles[f]->get() != "MASTER") {
        card->last_master_alias[f].clear();
        continue;
      }
      const std::string prev_alias = card->last_master_alias[f];
      if (!prev_alias.empty() && zorvane::text::casefold(prev_alias) != zorvane::text::casefold(current_alias)) {
        const std::string folded_prev = zorvane::text::casefold(zorvane::text::trim(prev_alias));
        for (const auto& other : cards_) {
          if (other->roles[f]->get() != "SLAVE") continue;
          if (zorvane::text::casefold(zorvane::text::trim(other->sources[f]->get())) == folded_prev)
            other->sources[f]->set(current_alias);
        }
      }
      card->last_master_alias[f] = current_alias;
    }
  }

  std::array<std::vector<MasterEntry>, FAMILY_COUNT> masters_by_family;
  for (const Card* card : master_cards) {
    const int number = master_numbers.at(card);
    const std::string alias = card->display_alias();
    for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
      if (card->roles[f]->get() == "MASTER")
        masters_by_family[f].push_back({number, alias, "Master " + std::to_string(number) + " · " + alias});
    }
  }

  for (const auto& card : cards_) {
    std::vector<std::string> parts;
    for (std::size_t f = 0; f < FAMILY_COUNT; ++f) {
      const std::string family(FAMILIES[f]);
      const std::string role = card->roles[f]->get();
      if (role != "SLAVE") {
        card->source_options[f].clear();
        tcl().call({card->source_combos[f], "configure", "-values", ""});
        if (packed(card->source_rows[f])) tcl().call({"pack", "forget", card->source_rows[f]});
        parts.push_back(role == "MASTER" ? family + ": MASTER " + std::to_string(master_numbers.at(card.get()))
                                         : family + ": " + role);
        continue;
      }
      const auto& opts = masters_by_family[f];
      card->source_options[f].clear();
      std::vector<std::string> words{"list"};
      for (const MasterEntry& entry : opts) {
        card->source_options[f].push_back({entry.text, entry.alias});
        words.push_back(entry.text);
      }
      tcl().call({card->source_combos[f], "configure", "-values", tcl().call(words)});
      const std::string current_src = zorvane::text::trim(card->sources[f]->get());
      const MasterEntry* matched = nullptr;
      if (!current_src.empty()) {
        const std::string folded = zorvane::text::casefold(current_src);
        for (const MasterEntry& entry : opts) {
          if (zorvane::text::casefold(entry.alias) == folded) {
            matched = &entry;
            break;
          }
        }
      }
      std::string note;
      if (matched == nullptr && current_src.empty() && opts.size() == 1) matched = &opts.front();
      if (matched != nullptr) {
        if (card->sources[f]->get() != matched->alias) card->sources[f]->set(matched->alias);
        card->source_display_vars[f]->set(matched->text);
        note = " ← " + matched->text;
      } else if (current_src.empty()) {
        card->source_display_vars[f]->set(opts.empty() ? "(Sem Master)" : "(Escolha uma Master)");
        note = opts.empty() ? "" : " ← (Escolher Master)";
      } else {
        card->source_display_vars[f]->set("⚠ " + current_src + " (inativa)");
        note = " ← " + current_src + " (inativa)";
      }
      if (!packed(card->source_rows[f])) pack(card->source_rows[f], {"-anchor", "w", "-pady", "4 0"});
      parts.push_back(family + ": SLAVE ×" + card->multipliers[f]->get() + note);
    }
    card->compact_roles->set(join(parts, "   "));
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
