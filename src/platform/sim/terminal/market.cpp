#include "platform/sim/terminal/market.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sim/terminal/terminal_parts.hpp"
#include "platform/sim/terminal/text.hpp"

namespace platform::sim {
namespace {

// The market's own queue: its paths move whatever any terminal does.
constexpr ThreadId MARKET_THREAD = 0x7FFF0008u;

// How far (in ticks) the price strays from its start, typically: the pull
// back is set so that the walk's spread settles near this.
constexpr double SPREAD_TICKS = 60.0;

// Independent streams from one seed (splitmix64's finaliser), so that a
// contract's path or a terminal's delay does not depend on what else the
// market holds. Hand-written: the standard library has no seed mixer.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t mix(std::uint64_t seed, std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, the same on every platform
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return mix(seed ^ h);
}

double unit(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

}  // namespace

ContractDef checked_contract(const std::string& asset, ContractDef def) {
  if (def.tick == 0.0) {
    if (asset.starts_with("WIN")) def.tick = 5.0;
    if (asset.starts_with("WDO")) def.tick = 0.5;
  }
  const auto refuse = [&](const std::string& what) {
    throw std::invalid_argument("market contract " + asset + ": " + what);
  };
  if (asset.empty()) refuse("a contract needs a name");
  if (!(def.tick > 0.0) || !std::isfinite(def.tick)) refuse("the tick must be above 0");
  if (!(def.start_price >= def.tick) || !std::isfinite(def.start_price)) refuse("the start price must be at least a tick");
  if (def.step <= std::chrono::nanoseconds{0}) refuse("the step must be above 0");
  if (def.max_ticks < 0) refuse("max ticks must not be below 0");
  return def;
}

Market::Market(Desktop& desktop, MarketDef def) : desktop_(desktop), def_(std::move(def)) {
  if (!(def_.partial_fill_chance >= 0.0 && def_.partial_fill_chance <= 1.0))
    throw std::invalid_argument("market: the partial fill chance lies between 0 and 1");
  seed_ = def_.seed.value_or(desktop_.seed());
  for (auto& [asset, contract] : def_.contracts) {
    contract = checked_contract(asset, contract);
    paths_.push_back(Path{utf16(asset), contract, 0, std::mt19937_64(mix(seed_, asset))});
  }
  desktop_.configure_ui_thread(MARKET_THREAD, 0, {});
  for (std::size_t i = 0; i < paths_.size(); ++i) schedule_step(i);
}

// Its steps still queued find it gone and stop.
Market::~Market() = default;

void Market::schedule_step(std::size_t index) {
  std::weak_ptr<int> alive = alive_;
  desktop_.set_timer(MARKET_THREAD, paths_[index].def.step, [this, alive, index] {
    if (!alive.lock()) return;
    if (!held_) {
      move(paths_[index]);
      publish(paths_[index]);
    }
    schedule_step(index);
  }, "market step");
}

void Market::move(Path& p) {
  const std::int64_t m = p.def.max_ticks;
  std::int64_t d = static_cast<std::int64_t>(p.random() % static_cast<std::uint64_t>(2 * m + 1)) - m;
  // The pull back: one tick towards the start, more likely the farther away
  // (a random walk with steps of variance m(m+1)/3 then spreads about
  // SPREAD_TICKS).
  const double pull = static_cast<double>(m * (m + 1)) / 3.0 / (2.0 * SPREAD_TICKS * SPREAD_TICKS);
  if (unit(p.random) < pull * std::abs(static_cast<double>(p.ticks))) d += p.ticks > 0 ? -1 : 1;
  // Never below one tick.
  const auto floor = static_cast<std::int64_t>(std::ceil((p.def.tick - p.def.start_price) / p.def.tick));
  p.ticks = std::max(p.ticks + d, floor);
}

void Market::publish(const Path& p) {
  const double now = price_of(p);
  std::weak_ptr<int> alive = alive_;
  for (const Seer& s : seers_) {
    OrderBook* book = &s.terminal->impl_->book;
    s.terminal->impl_->core.broker_later(s.delay, [alive, book, asset = p.asset, now] {
      if (alive.lock()) book->see(asset, now);
    }, "market price");
  }
}

void Market::attach(Terminal& terminal, std::optional<std::chrono::nanoseconds> delay) {
  if (delay && *delay < std::chrono::nanoseconds{0})
    throw std::invalid_argument("terminal " + terminal.name() + ": a market delay cannot be below 0");
  if (!delay) {
    // Whole milliseconds, from the seed and the pid.
    const auto span = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(MAX_DEFAULT_DELAY).count());
    delay = std::chrono::milliseconds(mix(seed_ ^ (0xD1B54A32D192ED03ull * terminal.pid())) % (span + 1));
  }
  OrderBook& book = terminal.impl_->book;
  book.join_market(mix(seed_ ^ (0x8CB92BA72F3D8DD7ull * terminal.pid())), def_.partial_fill_chance);
  detach(terminal.name());
  seers_.push_back(Seer{&terminal, *delay});
  for (const Path& p : paths_) book.see(p.asset, price_of(p));
}

void Market::detach(std::string_view terminal) {
  std::erase_if(seers_, [&](const Seer& s) { return s.terminal->name() == terminal; });
}

std::vector<std::string> Market::contracts() const {
  std::vector<std::string> out;
  for (const auto& [asset, contract] : def_.contracts) out.push_back(asset);
  return out;
}

Market::Path& Market::path(std::string_view asset) {
  return const_cast<Path&>(std::as_const(*this).path(asset));
}

const Market::Path& Market::path(std::string_view asset) const {
  const std::u16string id = utf16(asset);
  for (const Path& p : paths_) {
    if (p.asset == id) return p;
  }
  throw std::out_of_range("the market trades no " + std::string(asset));
}

const Market::Seer& Market::seer(std::string_view terminal) const {
  for (const Seer& s : seers_) {
    if (s.terminal->name() == terminal) return s;
  }
  throw std::out_of_range("terminal " + std::string(terminal) + " does not see the market");
}

double Market::price(std::string_view asset) const { return price_of(path(asset)); }

void Market::set_price(std::string_view asset, double price) {
  Path& p = path(asset);
  const double ticks = std::round((price - p.def.start_price) / p.def.tick);
  if (!std::isfinite(ticks) || p.def.start_price + ticks * p.def.tick < p.def.tick)
    throw std::invalid_argument("the market's price of " + std::string(asset) + " must be at least a tick");
  p.ticks = static_cast<std::int64_t>(ticks);
  publish(p);
}

double Market::seen_price(std::string_view terminal, std::string_view asset) const {
  const auto seen = seer(terminal).terminal->impl_->book.seen(path(asset).asset);
  return seen.value_or(0.0);  // every attached terminal has seen every contract
}

std::chrono::nanoseconds Market::delay(std::string_view terminal) const { return seer(terminal).delay; }

MarketCounts Market::counts(std::string_view terminal) const { return seer(terminal).terminal->impl_->book.market_counts(); }

}  // namespace platform::sim
