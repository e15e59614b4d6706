#pragma once
// One market shared by every terminal of a simulated desktop: a seeded price
// path per contract on the virtual clock, seen by each terminal after a
// delay of its own, against which the terminals' working orders trade.
//
// - The path: every `step` the contract's price moves by a whole number of
//   ticks drawn from [-max_ticks, +max_ticks], pulled gently back towards
//   its start price (so an order 1-80 ticks away is reached now and then
//   over a long run, and the price never wanders off for good). It never
//   goes below one tick. The draws come from the market's seed (the
//   desktop's when none is given), never from the wall clock: same seed,
//   same path.
// - Each terminal sees each new price `delay` after the market made it (a
//   seeded delay in [0, 2 s] unless the terminal's definition sets one), on
//   its broker's side: a hung or restarting UI thread does not hold fills
//   back, and a terminal that restarts or ends keeps its orders at the
//   broker, which go on trading.
// - When a terminal sees a price it becomes the asset's last price there
//   (the ticket's limit-versus-stop rule, market orders and ZERO use it),
//   and every working order of the asset in every account of the terminal
//   trades as price_reach (orders.hpp) allows. Working: open or partly
//   filled, with its order id; an order still pending has not reached the
//   exchange, so it waits for its id (or never trades when the id is
//   withheld). An order that becomes working, or whose edit is accepted,
//   is matched against the last price seen at once. A trade fills the
//   whole remainder, or, by the seeded partial_fill_chance, part of it
//   (the rest on later steps while the price allows); each fill goes
//   through the order book as a scripted one does (status, leaves, traded,
//   net, history, and an OCO exit leg's fill cancelling the other leg).
// - hold(true) stops the path: no new price is made until hold(false);
//   prices already on their way still reach their terminals.
//
// Made by a Scenario from its definition's market section (scenario.hpp),
// which attaches every terminal of the scenario.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"

namespace platform::sim {

class Terminal;

// One contract's price path.
struct ContractDef {
  double start_price = 0.0;
  double tick = 0.0;  // 0: the family's (WIN 5.0, WDO 0.5)
  std::chrono::nanoseconds step = std::chrono::milliseconds(500);
  std::int64_t max_ticks = 2;
};

struct MarketDef {
  std::map<std::string, ContractDef> contracts;  // by asset
  std::optional<std::uint64_t> seed;             // none: the desktop's
  // How often a trade fills only part of what remains (1 lot and up, never all).
  double partial_fill_chance = 0.3;
};

// A contract's settings made whole (the family's tick) and checked; throws
// std::invalid_argument saying what is wrong.
ContractDef checked_contract(const std::string& asset, ContractDef def);

// What the market did to one terminal's orders.
struct MarketCounts {
  std::int64_t fills = 0;          // trades that completed an order
  std::int64_t partial_fills = 0;  // trades that left it partly filled
  friend bool operator==(const MarketCounts&, const MarketCounts&) = default;
};

class Market {
 public:
  // The terminals' delays when their definitions set none lie in [0, this].
  static constexpr std::chrono::nanoseconds MAX_DEFAULT_DELAY = std::chrono::seconds(2);

  // Starts every contract's path on the desktop's clock: the first move
  // one step from now. Throws std::invalid_argument for a bad contract.
  Market(Desktop& desktop, MarketDef def);
  ~Market();
  Market(const Market&) = delete;
  Market& operator=(const Market&) = delete;

  // The terminal sees the market from now on, `delay` late (none: seeded
  // by its pid); it sees the current prices at once. It takes the place of
  // an attached terminal of the same name.
  void attach(Terminal& terminal, std::optional<std::chrono::nanoseconds> delay = std::nullopt);
  // The terminal of that name no longer sees the market (nothing when none does).
  void detach(std::string_view terminal);

  std::vector<std::string> contracts() const;
  // The market's price now. Throws std::out_of_range for a contract it
  // does not trade (as every call naming one does).
  double price(std::string_view asset) const;
  // Moves the price now (snapped to the contract's tick); every terminal
  // sees it after its delay, as any move. Held or not.
  void set_price(std::string_view asset, double price);
  void hold(bool held) { held_ = held; }
  bool held() const { return held_; }

  // By the terminal's name; std::out_of_range for one not attached.
  // The price it sees now (its last price for the asset).
  double seen_price(std::string_view terminal, std::string_view asset) const;
  std::chrono::nanoseconds delay(std::string_view terminal) const;
  MarketCounts counts(std::string_view terminal) const;

 private:
  struct Path {
    std::u16string asset;
    ContractDef def;
    std::int64_t ticks = 0;  // from the start price
    std::mt19937_64 random;
  };
  struct Seer {
    Terminal* terminal = nullptr;
    std::chrono::nanoseconds delay{0};
  };
  Path& path(std::string_view asset);
  const Path& path(std::string_view asset) const;
  const Seer& seer(std::string_view terminal) const;
  static double price_of(const Path& p) { return p.def.start_price + static_cast<double>(p.ticks) * p.def.tick; }
  void schedule_step(std::size_t index);
  void move(Path& p);
  void publish(const Path& p);

  Desktop& desktop_;
  MarketDef def_;
  std::uint64_t seed_ = 0;
  std::vector<Path> paths_;
  std::vector<Seer> seers_;
  bool held_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::sim
