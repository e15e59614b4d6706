// A routing snapshot read over damaged terminal memory. A simulated terminal
// is rendered once; each input then corrupts its memory (patches of single
// bytes anywhere in its metadata, heap and globals, or the heap's start
// overwritten whole), the snapshot is read twice, and the memory is put back.
// The read may fail only with the reader's runtime errors, must close its
// handle, and must never crash, hang or allocate without bound. The second
// read, with the singleton and the class layouts the first one kept, must
// give exactly what the first gave: over memory that does not change, the
// kept layouts, the one read per object and the guessed string reads answer
// as reading everything again field by field does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <bit>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace {

using namespace platform::sim;
constexpr platform::Pid PID = 77;

RoutingModel model() {
  RoutingModel m;
  for (std::uint64_t b = 0; b < 2; ++b) {
    SimBroker broker{15009 + b, u"Corretora", {}};
    for (int a = 0; a < 2; ++a) {
      SimAccount account{u"100" + std::u16string(1, static_cast<char16_t>(u'0' + a)), u"Titular", {}, {}};
      account.positions.push_back({u"WINZ25", u"", 3, 1, 128000.0, 128100.0, 5.0, 6.0});
      account.positions.push_back({u"", u"WDOF26", 0, 2, 0.0, 5100.0, 0.0, 0.0});
      for (int o = 0; o < 3; ++o) {
        SimOrder order;
        order.order_id = u"77";
        order.profit_id = 1 + o;
        order.asset = u"WINZ25";
        order.leaves_quantity = o;
        order.strategy_id = o;
        order.strategy_copy = o == 2 ? 0x20000 : 0;
        account.orders_today.push_back(order);
      }
      broker.accounts.push_back(account);
    }
    m.brokers.push_back(broker);
  }
  return m;
}

struct FuzzedTerminal {
  Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::unique_ptr<Scenario> scenario;
  TerminalImage* image = nullptr;
  // The spans a patch may hit, back to back.
  std::vector<std::pair<platform::Address, std::uint64_t>> targets;
  std::uint64_t target_bytes = 0;

  FuzzedTerminal() {
    ScenarioBuilder b;
    b.terminal("terminal").pid(PID).creation_time(1).image_path(u"profit.exe").layout(TerminalLayout::as_modelled).routing(
        model());
    scenario = b.build(desktop);
    image = &scenario->terminal("terminal").image();
    targets = {{TerminalImage::METADATA_BASE, image->layout().metadata_arena().used()},
               {image->heap().base(), image->heap().used_extent()},
               {image->routing_manager_global(), 8}};
    for (const auto& t : targets) target_bytes += t.second;
  }

  platform::Address locate(std::uint64_t offset) const {
    for (const auto& [base, size] : targets) {
      if (offset < size) return base + offset;
      offset -= size;
    }
    return 0;
  }
};

// The records, every field written out (doubles by their bits, so that a NaN
// read from damaged memory equals itself), or the message of the reader's
// own refusal, which is expected on damaged memory.
std::string read_outcome() {
  std::vector<zorvane::vcl::ProcessRoutingSnapshot> snapshot;
  try {
    snapshot = zorvane::vcl::read_routing_snapshot(PID);
  } catch (const zorvane::RuntimeError& e) {
    return std::string("error: ") + e.what();
  }
  if (snapshot.size() > 10000u * 10000u) std::abort();
  std::string out;
  const auto put = [&out](const auto&... values) {
    const auto one = [&out](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, std::string>) {
        out += v;
      } else if constexpr (std::is_same_v<T, double>) {
        out += std::to_string(std::bit_cast<std::uint64_t>(v));
      } else {
        out += std::to_string(v);
      }
      out += '|';
    };
    (one(values), ...);
    out += '\n';
  };
  for (const auto& r : snapshot) {
    put(r.pid, r.broker_id, r.broker_name, r.account_id, r.titular);
    for (const auto& p : r.positions) {
      put(p.asset, p.net_quantity, p.buy_quantity, p.sell_quantity, p.buy_avg_price, p.sell_avg_price, p.open_result,
          p.daily_result);
    }
    for (const auto& o : r.orders_today) {
      put(o.order_id, o.cl_ord_id, o.profit_id, o.account_id, o.titular, o.asset, o.side, o.order_type, o.status,
          o.quantity, o.leaves_quantity, o.traded_quantity, o.price, o.stop_price, o.message, o.close_date,
          o.changing_price, o.changing_stop_price, o.last_update, o.last_event_id, o.oco_type, o.strategy_id,
          o.has_strategy_copy);
    }
  }
  return out;
}

std::uint8_t byte_at(AddressSpace& memory, platform::Address at) {
  std::uint8_t b = 0;
  memory.read(at, std::span(&b, 1));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzedTerminal terminal;
  AddressSpace& memory = terminal.desktop.process(PID).memory;
  std::vector<std::pair<platform::Address, std::uint8_t>> undo;

  if (size > 0 && (data[0] & 1) != 0) {
    // The heap's start (manager, brokers, accounts) replaced by the input.
    const std::size_t n = std::min<std::size_t>(size - 1, terminal.targets[1].second);
    for (std::size_t i = 0; i < n; ++i) {
      const platform::Address at = terminal.image->heap().base() + i;
      undo.emplace_back(at, byte_at(memory, at));
      memory.write(at, std::span(data + 1 + i, 1));
    }
  } else {
    // Patches of 4 bytes: a 24-bit offset into the targets and a value.
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
      const std::uint64_t offset = (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) % terminal.target_bytes;
      const platform::Address at = terminal.locate(offset);
      undo.emplace_back(at, byte_at(memory, at));
      memory.write(at, std::span(data + i + 3, 1));
    }
  }

  zorvane::vcl::detail::clear_singleton_cache();
  const auto cold = read_outcome();
  const auto warm = read_outcome();
  if (cold != warm) std::abort();
  if (terminal.desktop.open_handles() != 0) std::abort();

  for (auto it = undo.rbegin(); it != undo.rend(); ++it) memory.write(it->first, std::span(&it->second, 1));
  return 0;
}
