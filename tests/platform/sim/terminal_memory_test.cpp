// The terminal's live memory: a heap that reuses what is given back after a
// grace period, objects that stay in place, memory that stays bounded over
// a long run, a reader racing the terminal's own writes, and the process's
// restart and end.
#include <gtest/gtest.h>

#include <set>

#include "platform/sim/terminal_fixture.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/support/errors.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TerminalTest;

TEST(SimHeap, AGivenBackBlockKeepsItsBytesForItsGraceThenIsZeroedReusedAndMerged) {
  AddressSpace memory;
  std::chrono::nanoseconds now{0};
  Heap heap(memory, 0x20000000000, 0x10000, [&] { return now; }, 2s);
  const Address a = heap.allocate(40);
  const Address b = heap.allocate(40);
  EXPECT_EQ(b - a, 48u) << "16-byte granules";
  memory.write_u64(a, 0x1122334455667788ull);
  heap.release(a);
  heap.release(b);
  EXPECT_EQ(heap.in_use(), 0u);
  EXPECT_EQ(heap.retired(), 96u);
  const Address c = heap.allocate(40);
  EXPECT_NE(c, a) << "not reused during its grace";
  std::uint8_t bytes[8];
  memory.read(a, bytes);
  EXPECT_EQ(bytes[0], 0x88) << "a reader still finds what was there";
  now = 2s;
  const Address d = heap.allocate(96);
  EXPECT_EQ(d, a) << "both freed, merged, reused";
  memory.read(a, bytes);
  EXPECT_EQ(bytes[0], 0);
  // Growing past the first chunk maps the next one right after it.
  heap.allocate(0x20000);
  EXPECT_EQ(heap.mapped(), 0x30000u);
  EXPECT_TRUE(memory.query(0x20000000000 + 0x2FFFF)->state == win::MEM_COMMIT);
}

class LiveMemoryTest : public TerminalTest {
 public:
  std::set<std::int64_t> ids_read() {
    std::set<std::int64_t> out;
    for (const auto& o : read_orders()) out.insert(o.profit_id);
    return out;
  }
};

TEST_F(LiveMemoryTest, TenThousandOrderChangesKeepTheTerminalsMemoryUnderAFixedBound) {
  TerminalSwitches s;
  s.order_list_sort = OrderListSort::by_price;  // an edit moves rows too
  start([&](TerminalBuilder& t) { t.switches(s); });
  std::vector<std::string> names;
  std::vector<double> prices;
  for (int i = 0; i < 10; ++i) {
    names.push_back("o" + std::to_string(i));
    prices.push_back(127000.0 + 50 * i);
    terminal->place(names.back(), OrderDef::limit(Side::buy, "WINZ25", 1000, prices.back()));
  }
  settle(3s);
  const Heap& heap = terminal->image().heap();
  const std::uint64_t start_in_use = heap.in_use();
  int replaced = 0;
  for (int change = 0; change < 10000; ++change) {
    const std::size_t i = static_cast<std::size_t>(change % 10);
    if (change % 100 == 99) {
      // Now and then an order is cancelled and another takes its place.
      terminal->cancel(names[i]);
      settle(150ms);
      names[i] = "o" + std::to_string(i) + "r" + std::to_string(++replaced);
      terminal->place(names[i], OrderDef::limit(Side::buy, "WINZ25", 1000, prices[i]));
      continue;
    }
    if (change % 7 == 3) {
      terminal->partial_fill(names[i], 1);
    } else {
      prices[i] += change % 2 == 0 ? 5.0 : -5.0;
      terminal->edit(names[i], prices[i]);
    }
    settle(150ms);
  }
  settle(3s);
  // Each replacement adds an order object to the day's list, as the real
  // terminal's does; nothing else grows.
  EXPECT_LT(heap.in_use(), start_in_use + replaced * 2048u) << heap.in_use() - start_in_use;
  EXPECT_LE(heap.mapped(), 0x200000u);
  EXPECT_EQ(terminal->markers("WINZ25").size(), 20u);
  EXPECT_EQ(terminal->order(names[3]).price, prices[3]);
}

TEST_F(LiveMemoryTest, OrdersStayInPlaceAndAGrownListsOldArrayIsReadableForItsGrace) {
  start();
  terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0));
  const RenderedRouting::Account& account = terminal->rendered_routing().brokers.at(0).accounts.at(0);
  const Address order = account.orders.at(0);
  const Address list = account.orders_list;
  auto& memory = desktop.process(PID).memory;
  const auto array_of = [&] {
    std::uint64_t v = 0;
    memory.read(list + 8, std::span(reinterpret_cast<std::uint8_t*>(&v), 8));
    return v;
  };
  const Address first_array = array_of();
  terminal->edit("a", 127600.0);
  settle(150ms);
  EXPECT_EQ(terminal->rendered_routing().brokers.at(0).accounts.at(0).orders.at(0), order);
  for (int i = 0; i < 4; ++i) terminal->place("n" + std::to_string(i), OrderDef::limit(Side::buy, "WINZ25", 1, 127000.0 + i));
  EXPECT_NE(array_of(), first_array) << "five orders outgrow an array of four";
  std::uint64_t kept = 0;
  memory.read(first_array, std::span(reinterpret_cast<std::uint8_t*>(&kept), 8));
  EXPECT_EQ(kept, order) << "the old array still holds the old list";
  settle(3s);
  terminal->place("later", OrderDef::limit(Side::buy, "WINZ25", 1, 126000.0));
  memory.read(first_array, std::span(reinterpret_cast<std::uint8_t*>(&kept), 8));
  EXPECT_NE(kept, order) << "given back once its grace is over";
}

TEST_F(LiveMemoryTest, AReaderWalkingTheBookWhileTheListGrowsSeesTheOldOrTheNewListNeverAMix) {
  std::set<std::string> outcomes;
  for (std::uint64_t n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    start();
    for (int i = 0; i < 4; ++i) terminal->place("o" + std::to_string(i), OrderDef::limit(Side::buy, "WINZ25", 1, 127000.0 + i));
    // Read once, so the racing read is a warm one: one read per object.
    const std::set<std::int64_t> before = ids_read();
    // The terminal places three more orders (its list reallocates) in the
    // middle of the reader's nth read.
    int added = 0;
    desktop.faults().add(Call::read_memory, Target::process(PID), Occurrence::nth(n),
                         FaultAction::tear([&](const CallInfo&) {
                           for (int i = 0; i < 3; ++i)
                             terminal->place("x" + std::to_string(added++), OrderDef::limit(Side::sell, "WINZ25", 1, 129000.0 + i));
                         }));
    std::set<std::int64_t> seen;
    bool failed = false;
    try {
      seen = ids_read();
    } catch (const zorvane::RuntimeError&) {
      failed = true;
    }
    desktop.faults().clear();
    const std::set<std::int64_t> after = ids_read();
    if (failed) {
      outcomes.insert("failed");
    } else if (seen == before) {
      outcomes.insert("old");
    } else if (seen == after) {
      outcomes.insert("new");
    } else {
      ADD_FAILURE() << "a list that is neither the old one nor the new one";
    }
  }
  EXPECT_TRUE(outcomes.contains("old"));
  EXPECT_TRUE(outcomes.contains("new"));
}

TEST_F(LiveMemoryTest, ARestartChangesEveryAddressAndHandleAndTheMainWindowComesBackLater) {
  start();
  const std::int64_t id = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
  const RenderedRouting routing_before = terminal->rendered_routing();
  const RenderedScreen screen_before = terminal->rendered();
  const std::uint64_t started_before = terminal->creation_time();
  const Handle old_handle = desktop.open_process(win::PROCESS_QUERY_VM_READ, 0, PID);
  // The restart comes as a fault of some read of the product.
  desktop.faults().add(Call::read_memory, Target::process(PID), Occurrence::nth(1),
                       FaultAction::terminal(FaultAction::Kind::restart_terminal, 1s));
  read_orders();
  desktop.faults().clear();
  settle(10ms);
  EXPECT_FALSE(terminal->running());
  EXPECT_EQ(desktop.is_window(screen_before.main_window), 0);
  EXPECT_TRUE(zorvane::discover().empty());
  EXPECT_THROW(read_orders(), zorvane::RuntimeError);
  settle(1s);
  ASSERT_TRUE(terminal->running());
  EXPECT_NE(terminal->creation_time(), started_before);
  const RenderedRouting& routing = terminal->rendered_routing();
  const RenderedScreen& screen = terminal->rendered();
  EXPECT_NE(routing.manager, routing_before.manager);
  EXPECT_NE(routing.brokers[0].accounts[0].orders[0], routing_before.brokers[0].accounts[0].orders[0]);
  EXPECT_NE(screen.main_window, screen_before.main_window);
  EXPECT_NE(screen.charts[0].form.hwnd, screen_before.charts[0].form.hwnd);
  EXPECT_NE(screen.charts[0].graphics[0].canvas.hwnd, screen_before.charts[0].graphics[0].canvas.hwnd);
  EXPECT_NE(screen.order_lists[0].grid.hwnd, screen_before.order_lists[0].grid.hwnd);
  EXPECT_NE(screen.charts[0].form.object, screen_before.charts[0].form.object);
  // The broker kept the order; the new process shows it.
  zorvane::vcl::detail::clear_singleton_cache();
  EXPECT_TRUE(read_order(id)->is_open());
  EXPECT_EQ(terminal->markers("WINZ25").size(), 2u);
  // A handle to the earlier process reaches nothing.
  std::uint8_t byte = 0;
  EXPECT_EQ(desktop.read_process_memory(old_handle, routing.manager, &byte, 1, nullptr), 0);
  desktop.close_handle(old_handle);
}

TEST_F(LiveMemoryTest, AProcessEndedInTheMiddleOfAReadFailsTheReadAndTheTerminalStops) {
  start();
  terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0));
  desktop.faults().add(Call::read_memory, Target::process(PID), Occurrence::nth(3), FaultAction::end_process());
  EXPECT_THROW(read_orders(), zorvane::RuntimeError);
  desktop.faults().clear();
  EXPECT_FALSE(terminal->running());
  EXPECT_TRUE(zorvane::discover().empty());
  terminal->cancel("a");  // the broker goes on; nothing of the terminal breaks
  settle(1s);
  EXPECT_EQ(terminal->order("a").state, OrderState::cancelled);
}

}  // namespace
}  // namespace platform::sim
