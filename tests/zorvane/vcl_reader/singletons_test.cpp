#include "zorvane/vcl_reader/singletons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/sim/terminal/routing.hpp"
#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::CallInfo;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

using namespace platform::win;
using detail::ProcessReader;
using platform::sim::TerminalBuild;
using platform::sim::TerminalImage;
using testing::le64;

constexpr const char* MANAGER = "TRoteamentoManager";

class SingletonTest : public testing::SimImageTest {
 protected:
  SingletonTest() { platform::sim::define_routing_classes(image); }
  Address new_manager() { return layout.new_object(MANAGER); }
  Address cached() { return detail::cached_singleton(PID, MANAGER).value_or(0); }
  // A page of writable image data in the first scan range, below the
  // image's own data region, holding these words.
  void scan_page(Address at, const std::vector<std::uint64_t>& words, std::uint64_t size = 0x1000) {
    process.memory.add_region(at, size, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);
    for (std::size_t i = 0; i < words.size(); ++i) process.memory.write_u64(at + 8 * i, words[i]);
  }
};

TEST_F(SingletonTest, KnownGlobalsAreTriedInOrderAndTheFindIsCached) {
  const Address manager = new_manager();
  const Address other = layout.new_object("TRoteamentoCorretora");
  const struct {
    const char* name;
    Address first;
    Address second;
    Address expected;
  } cases[] = {
      {"first build", manager, 0, manager},
      {"second build, first global 0", 0, manager, manager},
      {"first global of another class", other, manager, manager},
      {"none", other, 0, 0},
  };
  for (const auto& c : cases) {
    detail::clear_singleton_cache();
    process.memory.write_u64(detail::KNOWN_ROUTING_MANAGER_GLOBALS[0], c.first);
    process.memory.write_u64(detail::KNOWN_ROUTING_MANAGER_GLOBALS[1], c.second);
    ProcessReader reader(PID);
    EXPECT_EQ(find_routing_manager(reader), c.expected) << c.name;
    EXPECT_EQ(detail::cached_singleton(PID, MANAGER), c.expected ? std::optional(c.expected) : std::nullopt)
        << c.name;
  }
}

TEST_F(SingletonTest, ValidCachedAddressCostsThreeReadsAndNoGlobal) {
  const Address manager = new_manager();
  detail::store_singleton(PID, MANAGER, manager);
  ProcessReader reader(PID);
  desktop.reset_counters();
  EXPECT_EQ(find_routing_manager(reader), manager);
  EXPECT_EQ(desktop.read_calls(), 3u);  // class pointer, name pointer, name
}

TEST_F(SingletonTest, StaleCachedAddressIsRemovedAndReplacedByTheOneFound) {
  const Address manager = new_manager();
  image.set_routing_manager(manager);
  const Address stale = layout.new_object("TRoteamentoCorretora");
  detail::store_singleton(PID, MANAGER, stale);
  ProcessReader reader(PID);
  EXPECT_EQ(find_routing_manager(reader), manager);
  EXPECT_EQ(cached(), manager);
}

TEST_F(SingletonTest, StaleEntryIsNotRemovedWhenAnotherSearchStoredANewAddressMeanwhile) {
  const Address stale = layout.new_object("TRoteamentoCorretora");
  const Address stored_meanwhile = 0x5555000;
  detail::store_singleton(PID, MANAGER, stale);
  bool once = false;
  // Between this search's lookup and its removal, another one stores.
  desktop.faults().add(Call::read_memory, Target::address(stale), Occurrence::nth(1),
                       FaultAction::run([&](const CallInfo&) {
                         once = true;
                         detail::store_singleton(PID, MANAGER, stored_meanwhile);
                       }));
  ProcessReader reader(PID);
  EXPECT_EQ(find_routing_manager(reader), 0u);
  EXPECT_TRUE(once);
  EXPECT_EQ(cached(), stored_meanwhile);
}

TEST_F(SingletonTest, CandidateOf65536FailsWithoutReadingIt) {
  std::vector<Address> reads;
  desktop.faults().add(Call::read_memory, Target::any(), Occurrence::always(),
                       FaultAction::run([&](const CallInfo& read) { reads.push_back(read.address); }));
  ProcessReader reader(PID);
  for (const Address candidate : {Address{65536}, Address{65537}}) {
    process.memory.write_u64(detail::KNOWN_ROUTING_MANAGER_GLOBALS[0], candidate);
    reads.clear();
    EXPECT_EQ(find_routing_manager(reader), 0u);
    EXPECT_EQ(std::ranges::count(reads, candidate), candidate == 65536 ? 0 : 1) << candidate;
  }
}

TEST_F(SingletonTest, ClassPointerMustLieFrom0x400000To0x20000000) {
  // Memory around both ends, with class names readable at VMT - 136.
  process.memory.add_private(0x3FF000, 0x1000);
  process.memory.add_private(0x1FFFF000, 0x2000);
  const Address name = layout.short_string(MANAGER);
  const struct {
    Address vmt;
    bool passes;
  } cases[] = {{0x400000, true}, {0x3FFFF8, false}, {0x20000000, true}, {0x20000008, false}};
  for (const auto& c : cases) {
    detail::clear_singleton_cache();
    process.memory.write_u64(c.vmt - 136, name);
    const Address object = layout.heap_alloc(16);
    process.memory.write_u64(object, c.vmt);
    process.memory.write_u64(detail::KNOWN_ROUTING_MANAGER_GLOBALS[0], object);
    ProcessReader reader(PID);
    EXPECT_EQ(find_routing_manager(reader), c.passes ? object : 0) << std::hex << c.vmt;
  }
}

TEST_F(SingletonTest, ScanTakesWordsStrictlyWithinTheCandidateBounds) {
  // Objects at 0x1000000 and 0x1000008, both of the wanted class.
  process.memory.add_private(0x1000000, 0x1000);
  process.memory.write_u64(0x1000000, layout.class_vmt(MANAGER));
  process.memory.write_u64(0x1000008, layout.class_vmt(MANAGER));
  scan_page(0x7E00000, {0x7FFFFFFFFFFF, 0x1000000, 0x1000008});
  ProcessReader reader(PID);
  EXPECT_EQ(find_routing_manager(reader), 0x1000008u);
  EXPECT_EQ(cached(), 0x1000008u);
}

TEST_F(SingletonTest, PointerInTheLastWordOfARegionIsFound) {
  const Address manager = new_manager();
  std::vector<std::uint64_t> words(0x1000 / 8, 0);
  words.back() = manager;
  scan_page(0x7E00000, words);
  ProcessReader reader(PID);
  EXPECT_EQ(find_routing_manager(reader), manager);
}

TEST_F(SingletonTest, RegionAbove16MiBIsSkipped) {
  const Address manager = new_manager();
  scan_page(0x9000000, {manager}, 20 << 20);
  ProcessReader reader(PID);
  EXPECT_EQ(find_routing_manager(reader), 0u);
  EXPECT_EQ(detail::cached_singleton(PID, MANAGER), std::nullopt) << "a failed search stores nothing";
}

TEST_F(SingletonTest, ScanBuildGlobalsOutsideTheFirstRangeAreFoundInTheSecond) {
  platform::sim::TerminalImageOptions options;
  options.build = TerminalBuild::globals_found_by_scan;
  options.scan_globals = 0x9000000;
  platform::sim::ScenarioBuilder b;
  b.terminal("scan").pid(PID + 1).creation_time(1).image_path(u"profit.exe").image_options(options);
  const auto scan = b.build(desktop);
  ProcessReader reader(PID + 1);
  desktop.reset_counters();
  EXPECT_EQ(find_routing_manager(reader), scan->terminal("scan").rendered_routing().manager);
  EXPECT_EQ(find_screen(reader), scan->terminal("scan").image().screen());
}

TEST_F(SingletonTest, FindScreenUsesItsOwnGlobalsAndClass) {
  for (const TerminalBuild build : {TerminalBuild::first_known_globals, TerminalBuild::second_known_globals,
                                    TerminalBuild::globals_found_by_scan}) {
    const platform::Pid pid = 9000 + static_cast<platform::Pid>(build);
    platform::sim::ScenarioBuilder b;
    b.terminal("image").pid(pid).creation_time(1).image_path(u"profitpro.exe").build(build).layout(
        platform::sim::TerminalLayout::image_only);
    const auto laid_out = b.build(desktop);
    ProcessReader reader(pid);
    EXPECT_EQ(find_screen(reader), laid_out->terminal("image").image().screen());
    EXPECT_EQ(find_routing_manager(reader), 0u) << "a screen is not a routing manager";
  }
}

// ---- containers ----

class ContainerTest : public testing::SimImageTest {};

TEST_F(ContainerTest, TListCountsOutsideOneTo10000AndLowArraysGiveNothing) {
  std::vector<Address> items(10001);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = 0x100000 + i;
  const Address array = layout.heap_bytes(std::span(reinterpret_cast<const std::uint8_t*>(items.data()), items.size() * 8));
  process.memory.add_private(0x10000, 0x1000);
  const struct {
    Address array;
    std::int32_t count;
    std::size_t expected;
  } cases[] = {
      {array, 10000, 10000}, {array, 10001, 0}, {array, 0, 0},    {array, -1, 0},
      {array, 1, 1},         {65535, 1, 0},     {65536, 1, 1},    {image.heap().end() - 8, 2, 0},
  };
  ProcessReader reader(PID);
  for (const auto& c : cases) {
    const auto got = _read_tlist_ptrs(reader, layout.tlist_raw(c.array, c.count));
    EXPECT_EQ(got.size(), c.expected) << c.array << " " << c.count;
  }
  EXPECT_EQ(_read_tlist_ptrs(reader, layout.tlist_raw(array, 10000)).back(), 0x100000u + 9999);
  EXPECT_TRUE(_read_tlist_ptrs(reader, 0).empty());
  EXPECT_TRUE(_read_tlist_ptrs(reader, 0x7000000).empty());
}

TEST_F(ContainerTest, TListKeepsNilAndRepeatedItems) {
  const std::vector<Address> items{0x20000000010, 0, 0x20000000010};
  ProcessReader reader(PID);
  EXPECT_EQ(_read_tlist_ptrs(reader, layout.tlist(items)), (std::vector<std::uint64_t>{0x20000000010, 0, 0x20000000010}));
}

TEST_F(ContainerTest, ListMapEntriesComeWholeOrNotAtAll) {
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::uint8_t i = 1; i <= 3; ++i) entries.push_back(std::vector<std::uint8_t>(16, i));
  const Address map = layout.list_map(16, entries);
  ProcessReader reader(PID);
  const ListMapEntries got = _read_listmap_entries(reader, map, 16);
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::vector<std::uint8_t>(got[i].begin(), got[i].end()), entries[i]);
  }

  desktop.reset_counters();
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-16}, std::int64_t{1} << 40,
                                  std::numeric_limits<std::int64_t>::max(), std::int64_t{0x1000000 / 3 + 1}}) {
    EXPECT_TRUE(_read_listmap_entries(reader, map, size).empty()) << size;
  }
  EXPECT_EQ(desktop.read_calls(), 5u * 2) << "values list and header only; the array read is refused";
  // 3 entries of 48 bytes would run past the array into other heap bytes: a
  // read of the right total still succeeds, as the terminal's memory allows.
  EXPECT_EQ(_read_listmap_entries(reader, map, 8).size(), 3u);
}

TEST_F(ContainerTest, ListMapWithoutValuesListOrWithBadCountsIsEmpty) {
  std::vector<std::uint8_t> big(10001 * 16, 7);
  const Address array = layout.heap_bytes(big);
  const Address no_values = layout.heap_alloc(16);
  ProcessReader reader(PID);
  EXPECT_TRUE(_read_listmap_entries(reader, 0, 16).empty());
  EXPECT_TRUE(_read_listmap_entries(reader, no_values, 16).empty());
  EXPECT_EQ(_read_listmap_entries(reader, layout.list_map_raw(array, 10000), 16).size(), 10000u);
  EXPECT_TRUE(_read_listmap_entries(reader, layout.list_map_raw(array, 10001), 16).empty());
  EXPECT_TRUE(_read_listmap_entries(reader, layout.list_map_raw(array, 0), 16).empty());
  EXPECT_TRUE(_read_listmap_entries(reader, layout.list_map_raw(0x8000, 2), 16).empty());
}

}  // namespace
}  // namespace zorvane::vcl
