#include "app/session/sources.hpp"

#include "app/engine/routes.hpp"
#include "app/session/json_values.hpp"

namespace app::session {
namespace {

bool has_role(const TerminalCard& card, std::string_view role) {
  for (const std::string& r : card.roles) {
    if (r == role) return true;
  }
  return false;
}

// A master's rename since the last run is carried into the sources that
// named its previous name.
void follow_renames(const std::vector<TerminalCard*>& cards) {
  for (TerminalCard* card : cards) {
    const std::string name = display_alias(*card);
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (card->roles[f] != ROLE_MASTER) {
        card->last_master_alias[f].clear();
        continue;
      }
      const std::string& previous = card->last_master_alias[f];
      if (!previous.empty() && folded_name(previous) != folded_name(name)) {
        const std::string old_name = folded_name(previous);
        for (TerminalCard* other : cards) {
          if (other->roles[f] == ROLE_SLAVE && folded_name(other->sources[f]) == old_name) other->sources[f] = name;
        }
      }
      card->last_master_alias[f] = name;
    }
  }
}

void repair_source(TerminalCard& slave, std::size_t f, const std::vector<MasterOption>& options) {
  const std::string current = folded_name(slave.sources[f]);
  for (const MasterOption& option : options) {
    if (folded_name(option.alias) == current) {
      slave.sources[f] = option.alias;
      return;
    }
  }
  if (current.empty() && options.size() == 1) slave.sources[f] = options.front().alias;
}

}  // namespace

std::string display_alias(const TerminalCard& card) { return engine::card_label(card.instance, card.alias); }

Reconciliation reconcile_sources(const std::vector<TerminalCard*>& cards, SourceRepair repair) {
  Reconciliation result;
  for (TerminalCard* card : cards) {
    if (has_role(*card, ROLE_MASTER)) {
      result.master_cards.push_back(card);
    } else if (has_role(*card, ROLE_SLAVE)) {
      result.slave_cards.push_back(card);
    } else {
      result.other_cards.push_back(card);
    }
  }
  follow_renames(cards);

  std::int64_t number = 0;
  for (TerminalCard* master : result.master_cards) {
    ++number;
    const std::string name = display_alias(*master);
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (master->roles[f] == ROLE_MASTER) {
        result.masters_by_family[f].push_back(
            MasterOption{number, name, "Master " + std::to_string(number) + " · " + name});
      }
    }
  }

  const std::vector<TerminalCard*>& repaired = repair == SourceRepair::every_slave ? cards : result.slave_cards;
  for (TerminalCard* card : repaired) {
    for (std::size_t f = 0; f < FAMILIES.size(); ++f) {
      if (card->roles[f] == ROLE_SLAVE) repair_source(*card, f, result.masters_by_family[f]);
    }
  }
  return result;
}

}  // namespace app::session
