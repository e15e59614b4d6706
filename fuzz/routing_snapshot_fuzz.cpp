// A routing snapshot read over damaged terminal memory. A simulated terminal
// is rendered once; each input then corrupts its memory (patches of single
// bytes anywhere in its metadata, heap and globals, or the heap's start
// overwritten whole), the snapshot is read, and the memory is put back. The
// read may fail only with the reader's runtime errors, must close its handle,
// and must never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/routing.hpp"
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

struct Terminal {
  Desktop desktop;
  platform::ScopedApi installed{desktop};
  Process& process = desktop.add_process(PID, u"profit.exe", 1);
  std::unique_ptr<TerminalImage> image;
  // The spans a patch may hit, back to back.
  std::vector<std::pair<platform::Address, std::uint64_t>> targets;
  std::uint64_t target_bytes = 0;

  Terminal() {
    TerminalImageOptions options;
    options.heap_size = routing_heap_size(model());
    image = std::make_unique<TerminalImage>(process.memory, options);
    const auto rendered = render_routing(*image, model());
    targets = {{TerminalImage::METADATA_BASE, image->layout().metadata_arena().used()},
               {TerminalImage::HEAP_BASE, image->layout().heap_arena().used()},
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

std::uint8_t byte_at(AddressSpace& memory, platform::Address at) {
  std::uint8_t b = 0;
  memory.read(at, std::span(&b, 1));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Terminal terminal;
  AddressSpace& memory = terminal.process.memory;
  std::vector<std::pair<platform::Address, std::uint8_t>> undo;

  if (size > 0 && (data[0] & 1) != 0) {
    // The heap's start (manager, brokers, accounts) replaced by the input.
    const std::size_t n = std::min<std::size_t>(size - 1, terminal.targets[1].second);
    for (std::size_t i = 0; i < n; ++i) {
      const platform::Address at = TerminalImage::HEAP_BASE + i;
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
  try {
    const auto snapshot = zorvane::vcl::read_routing_snapshot(PID);
    if (snapshot.size() > 10000u * 10000u) std::abort();
  } catch (const zorvane::RuntimeError&) {
    // The reader's own refusals are expected on damaged memory.
  }
  if (terminal.desktop.open_handles() != 0) std::abort();

  for (auto it = undo.rbegin(); it != undo.rend(); ++it) memory.write(it->first, std::span(&it->second, 1));
  return 0;
}
