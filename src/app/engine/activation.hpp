#pragma once
// What starting to copy takes, the same for both interfaces: the groups that
// copy, the slaves no master takes, the first terminal not ready, the stored
// links (a file with one key twice is refused) split between the current
// routes and the rest, each current link checked against what its two
// terminals show now, the baseline of the masters' open orders, and the lock
// that keeps a second program of this user from copying at the same time.
// Each interface words and shows the refusals its own way; these functions
// return the facts, or raise the engine's own errors.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/engine/host.hpp"
#include "app/engine/routes.hpp"
#include "platform/win_api.hpp"
#include "zorvane/adapter/ticket.hpp"

namespace app::engine {

inline constexpr const char* INCOMPLETE_ROUTES =
    "Defina pelo menos 1 MASTER e 1 SLAVE vinculada para WIN ou WDO antes de ativar.";
inline constexpr const char* OTHER_INSTANCE_COPYING = "Outra instância do Veltrano está copiando; cópia não ativada";
inline constexpr const char* ACTIVATE_BEFORE_SYNC = "Ative a cópia ao menos uma vez antes de sincronizar.";

// The master groups that have at least one slave, in _iter_master_groups
// order.
std::vector<MasterGroup> active_master_groups(const Routes& routes);

// One line per slave that no master takes, in _unassigned_slaves order:
// "{family}: conta {label} aponta para '{source}' (não é MASTER)", or
// "{family}: conta {label} sem Master selecionada" when it names none.
std::vector<std::string> unassigned_slave_lines(const Routes& routes);

struct UnreadyTerminal {
  platform::Pid pid = 0;
  std::string family;
  std::string reason;  // the capability's, or "desconhecido" when there is none
  friend bool operator==(const UnreadyTerminal&, const UnreadyTerminal&) = default;
};

// The first terminal, group by group (the master, then its slaves), whose
// capability is missing or cannot execute.
std::optional<UnreadyTerminal> first_unready_terminal(
    const std::vector<MasterGroup>& groups, const std::map<platform::Pid, zorvane::adapter::Capability>& capabilities);

// The links stored at `path` (none without a file), with the errors of
// load_order_links; RuntimeError "Arquivo de vínculos com ordem repetida:
// {order}" when two links share a key, since one of them would be dropped
// and its slave order lose its link.
std::vector<OrderLink> load_activation_links(const std::filesystem::path& path);

// Saves the links and records the host holds from an earlier activation,
// so that reading the files again loses nothing the passes did (a save
// that failed then). Nothing before the first activation. OsError when it
// cannot: activation is refused with it.
void save_held_copies(CopyEngineHost& host);

// What the files hold: the links (as load_activation_links gives them) and
// the records beside them (errors of load_copy_intents).
struct StoredCopies {
  std::vector<OrderLink> links;
  CopyIntents intents;
};
StoredCopies load_stored_copies(const std::filesystem::path& link_path);

// The outcome of settling the stored copies: a refusal for the status line,
// or what was settled, for the status line and the event log.
struct SettledCopies {
  std::optional<std::string> refusal;
  std::vector<std::string> notes;
};

// Reads every terminal of the active groups once; then:
// - links and records of a terminal that came back under another pid (its
//   broker and account, as the records saw them, now run under that pid)
//   follow it when the linked order is found there exactly once with the
//   link's terms, else activation is refused naming them;
// - each record is looked for among its slave's orders: a copy found is
//   linked, one already over ends the record, one not shown ends it only
//   once its click can no longer come, several candidates, a copy without
//   its order id or one the terminal made another kind of order refuse
//   activation;
// - the links become the host's live table and inactive list by route, the
//   records and terminal accounts the host's, and corrections still on
//   their way stay awaited (their time restarts) unless they showed, their
//   terminal is another run, or they are too old to come;
// - what changed is saved. Read errors raise.
SettledCopies settle_stored_copies(CopyEngineHost& host, StoredCopies stored, const Routes& routes,
                                   const std::vector<MasterGroup>& groups);

// A correction still unseen this long after its send is taken as never to
// come.
inline constexpr double CORRECTION_FORGOTTEN_SECONDS = 30.0;
// A copy not showing this long after its record was written is taken as
// never to come (unless this program still awaits its click).
inline constexpr double CLICK_MAY_ARRIVE_SECONDS = 30.0;
// A copy still without its broker's id this long after its send is not
// waited for: the user is asked to cancel it.
inline constexpr double UNIDENTIFIED_COPY_SECONDS = 30.0;

// The links of the current routes become the host's live table (file
// order), the rest its inactive list.
void install_activation_links(CopyEngineHost& host, const std::vector<OrderLink>& links, const Routes& routes);

// (master pid, slave pid, family) to the slave's multiplier, over the
// active groups.
using RouteMultipliers = std::map<std::tuple<std::int64_t, std::int64_t, std::string>, Decimal>;
RouteMultipliers route_multipliers(const std::vector<MasterGroup>& groups);

// Checks each live link of the host, in table order, against both
// terminals read afresh; the first refusal's text, or none when every link
// passes. A link whose slave order is over while the master order is open
// is dropped (the master order counts as copied; the table is saved and a
// note says so). A copy still stands for its master order after fills on
// either side when it is the order that was sent (its quantity is the
// link's) and that lies between the master's rest and its whole, scaled. A
// failed read raises its error.
std::optional<std::string> reconcile_order_links(CopyEngineHost& host, const RouteMultipliers& multipliers,
                                                 std::vector<std::string>& notes);

// Reads every active group's master first; a failed read raises its error
// and changes nothing, since a master without a baseline would have its
// standing orders copied as new. Then the tracked orders and synchronised
// keys are rebuilt from the open family orders, and the unconfirmed copies,
// which the settled records and the baseline now cover, are forgotten.
void take_baseline(CopyEngineHost& host, const std::vector<MasterGroup>& groups);

// The named mutex that one program of this user holds while it copies. It
// exists while a handle to it is open, whichever thread opened it, so
// whoever holds the controller's lock may take or drop it.
class CopyInstanceLock {
 public:
  // The one name of both interfaces: the desktop one holds it as well.
  static constexpr const char16_t* DEFAULT_NAME = u"Local\\Veltrano.CopyActive";

  explicit CopyInstanceLock(std::u16string name = DEFAULT_NAME) : name_(std::move(name)) {}
  ~CopyInstanceLock() { release(); }
  CopyInstanceLock(const CopyInstanceLock&) = delete;
  CopyInstanceLock& operator=(const CopyInstanceLock&) = delete;

  bool held() const { return handle_ != 0; }
  // True when this program holds it now (also when it already did); false
  // when another program does. Throws OsError when the mutex cannot be made.
  bool try_acquire();
  void release() noexcept;

 private:
  std::u16string name_;
  platform::Handle handle_ = 0;
};

}  // namespace app::engine
