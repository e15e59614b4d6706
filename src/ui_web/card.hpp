#pragma once
// The web interface's record of one detected terminal (WebCard), what a
// probe of one terminal yields, and the numbered masters offered to slaves.
// Cards are built by the controller's refresh only; every other operation
// changes single fields of them under the controller's lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/config.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace ui_web {

using zorvane::config::FAMILIES;

// One value per family of FAMILIES, in that order.
template <class T>
using PerFamily = std::array<T, FAMILIES.size()>;

// The index of a family in FAMILIES; none for any other text.
inline std::optional<std::size_t> family_index(std::string_view family) {
  for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
    if (FAMILIES[i] == family) return i;
  }
  return std::nullopt;
}

inline constexpr const char* NEW_PROFILE = "Novo perfil";
inline constexpr const char* ROLE_OFF = "DESATIVADO";
inline constexpr const char* ROLE_MASTER = "MASTER";
inline constexpr const char* ROLE_SLAVE = "SLAVE";

struct WebCard {
  std::int64_t number = 0;  // 1-based position in the refreshed instance list
  platform::Pid pid = 0;
  zorvane::Instance instance;  // never sent to the page
  std::string title;
  std::string executable;
  std::string runtime_key;
  std::string alias;
  std::string person;
  std::string profile = NEW_PROFILE;
  bool confirmed = false;
  PerFamily<std::string> roles{ROLE_OFF, ROLE_OFF};
  PerFamily<std::string> multipliers{"1", "1"};
  PerFamily<std::string> sources;
  // The card's display alias at the last reconciliation where it was MASTER
  // in the family; never sent to the page.
  PerFamily<std::string> last_master_alias;
  std::string account_id;
  std::string broker_name;
  std::vector<std::string> boletas;
  std::int64_t chart_count = 0;
  PerFamily<std::int64_t> positions{};
  std::int64_t orders_total = 0;
  std::int64_t orders_open = 0;
  std::optional<double> latency;  // milliseconds, two decimals
  bool can_execute = false;
  std::string reason;
  std::string diagnostic;
};

// The probe of one terminal.
struct TerminalInspection {
  zorvane::adapter::Capability capability;
  std::optional<double> latency;
  std::string diagnostic;
  std::vector<zorvane::vcl::ProcessRoutingSnapshot> snaps;
  std::vector<std::string> boletas;
  std::int64_t chart_count = 0;
};

struct MasterOption {
  std::int64_t number = 0;
  std::string alias;  // the master's display alias
  std::string label;  // "Master 2 · Mesa B"
  friend bool operator==(const MasterOption&, const MasterOption&) = default;
};

// The card's alias trimmed, or "PID " and its pid when that leaves nothing.
std::string display_alias(const WebCard& card);

}  // namespace ui_web
