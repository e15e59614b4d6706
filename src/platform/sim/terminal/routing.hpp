#pragma once
// The routing part of the simulated terminal: brokers, accounts, positions
// and today's orders, laid out in a TerminalImage as the terminal holds them
// (TRoteamentoManager -> m_dctCorretora -> broker -> m_dctAccounts ->
// account -> m_Position / m_lstOrdersToday), and kept equal to the model as
// it changes: each object keeps its address, fields change in place, lists
// get new arrays only when they grow.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/terminal/image.hpp"

namespace platform::sim {

struct SimOrder {
  std::u16string order_id;
  std::u16string cl_ord_id;
  std::int64_t profit_id = 0;
  std::u16string asset;
  std::uint8_t side = 1;        // 1 buy, 2 sell
  std::uint8_t order_type = 2;  // 2 limit, 4 stop
  std::uint8_t status = 1;      // 2, 4, 8 closed
  std::int64_t quantity = 0;
  std::int64_t leaves_quantity = 0;
  std::int64_t traded_quantity = 0;
  double price = 0.0;
  double stop_price = 0.0;
  std::u16string message;
  double close_date = 0.0;
  double changing_price = 0.0;  // <= 0 while no change is pending
  double changing_stop_price = 0.0;
  double last_update = 0.0;
  std::int64_t last_event_id = 0;
  std::uint8_t oco_type = 0;
  std::int64_t strategy_id = 0;
  Address strategy_copy = 0;
  // Another name gives an object of a subclass the reader must pass over.
  std::string class_name = "TRoteamentoOrder";
  friend bool operator==(const SimOrder&, const SimOrder&) = default;
};

struct SimAssetPosition {
  std::u16string asset_id;  // m_AssetID; may be empty
  std::u16string key;       // the dictionary key; empty: the same as asset_id
  std::int32_t buy_quantity = 0;
  std::int32_t sell_quantity = 0;
  double buy_avg_price = 0.0;
  double sell_avg_price = 0.0;
  double open_result = 0.0;
  double daily_result = 0.0;
  std::string class_name = "TRoteamentoAccountAsset";
  friend bool operator==(const SimAssetPosition&, const SimAssetPosition&) = default;
};

struct SimAccount {
  std::u16string account_id;
  std::u16string titular;
  std::vector<SimAssetPosition> positions;
  std::vector<SimOrder> orders_today;
  bool has_position_object = true;  // false: m_Position is nil
};

struct SimBroker {
  std::uint64_t id = 0;
  std::u16string name;
  std::vector<SimAccount> accounts;
};

struct RoutingModel {
  std::vector<SimBroker> brokers;
};

// Where the rendered objects lie, for tests and later parts that change them.
struct RenderedRouting {
  struct Account {
    Address object = 0;
    Address position = 0;
    Address orders_list = 0;
    std::vector<Address> assets;
    std::vector<Address> orders;
  };
  struct Broker {
    Address object = 0;
    std::vector<Account> accounts;
  };
  Address manager = 0;
  std::vector<Broker> brokers;
};

// Defines the routing classes in the image (once per image).
void define_routing_classes(TerminalImage& image);

// The routing objects of one image, following one model.
class LiveRouting {
 public:
  // Defines the routing classes when the image lacks them.
  explicit LiveRouting(TerminalImage& image);
  LiveRouting(const LiveRouting&) = delete;
  LiveRouting& operator=(const LiveRouting&) = delete;

  // Makes memory equal to the model: objects for what is new (matched by
  // position in its list), fields rewritten in place, objects given back
  // for what went. The first sync points the build's global at the manager.
  const RenderedRouting& sync(const RoutingModel& model);
  const RenderedRouting& rendered() const { return out_; }
  // Profit id to order object (the first order of each id).
  const std::map<std::int64_t, Address>& orders_by_profit_id() const { return by_profit_id_; }

 private:
  struct AccountState {
    std::vector<Address> key_strings;  // one block per asset entry (0: no key)
    std::vector<std::u16string> keys;
    // What each object shows now: one unchanged is not written again.
    std::vector<SimOrder> orders;
    std::vector<SimAssetPosition> assets;
  };
  void sync_broker(const SimBroker& b, RenderedRouting::Broker& rb, std::vector<AccountState>& states);
  void sync_account(const SimAccount& a, Address broker, RenderedRouting::Account& ra, AccountState& state);
  Address object_of_class(const std::string& class_name, std::string_view base, Address existing);
  Address order_object(const SimOrder& o, Address existing);
  Address asset_object(const SimAssetPosition& p, Address existing);
  void free_counted(Address object);
  void free_account(RenderedRouting::Account& ra, AccountState& state);

  TerminalImage& image_;
  RenderedRouting out_;
  Address brokers_map_ = 0;
  std::map<Address, Address> account_maps_;  // broker -> its accounts map
  std::map<Address, Address> asset_maps_;    // position -> its assets map
  std::vector<std::vector<AccountState>> states_;
  std::map<Address, std::string> classes_;  // order and asset objects: their class names
  std::map<std::int64_t, Address> by_profit_id_;
  bool published_ = false;
};

// Lays the model out once (a LiveRouting that is not kept) and points the
// build's routing manager global at it.
RenderedRouting render_routing(TerminalImage& image, const RoutingModel& model);


}  // namespace platform::sim
