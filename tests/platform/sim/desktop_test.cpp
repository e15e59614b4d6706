#include "platform/sim/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

using namespace platform::win;

TEST(SimAddressSpace, ReadThatRunsIntoUnmappedMemoryCopiesNothing) {
  AddressSpace memory;
  memory.add_private(0x10000, 0x1000);
  memory.add_private(0x11000, 0x1000);  // adjacent: may be crossed
  memory.write_u64(0x10FFC, 0x1122334455667788ull);

  std::array<std::uint8_t, 8> out{};
  EXPECT_TRUE(memory.read(0x10FFC, out));
  EXPECT_EQ(out[0], 0x88);
  EXPECT_EQ(out[7], 0x11);

  out.fill(0xAA);
  EXPECT_FALSE(memory.read(0x11FFC, out));  // runs past the end
  EXPECT_EQ(out[0], 0xAA);
}

TEST(SimAddressSpace, QueryReportsRegionsAndFreeGaps) {
  AddressSpace memory;
  memory.add_region(0x400000, 0x2000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);
  memory.add_region(0x500000, 0x1000, MEM_RESERVE, MEM_PRIVATE, 0);

  auto inside = memory.query(0x401000);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->base_address, 0x400000u);
  EXPECT_EQ(inside->region_size, 0x2000u);
  EXPECT_EQ(inside->type, MEM_IMAGE);

  auto gap = memory.query(0x450000);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->state, MEM_FREE);
  EXPECT_EQ(gap->base_address, 0x402000u);
  EXPECT_EQ(gap->region_size, 0x500000u - 0x402000u);

  EXPECT_FALSE(memory.query(AddressSpace::USER_END));
}

// A stand-in terminal backs its regions with its own memory: what the model
// writes must land in the backing's bytes (where another process reads it),
// reads must come from them (where another process wrote), a read across
// two backed regions must still be all or nothing, and a reservation takes
// no storage.
TEST(SimAddressSpace, BackedRegionsWriteAndReadTheBackingsBytes) {
  std::map<Address, std::vector<std::uint8_t>> storage;
  AddressSpace memory([&](Address base, std::uint64_t size) {
    auto& bytes = storage[base];
    bytes.assign(size, 0);
    return bytes.data();
  });
  memory.add_private(0x10000, 0x1000);
  memory.add_private(0x11000, 0x1000);
  memory.add_region(0x20000, 0x1000, MEM_RESERVE, MEM_PRIVATE, 0);
  EXPECT_EQ(storage.size(), 2u);

  memory.write_u64(0x10FFC, 0x1122334455667788ull);  // crosses into the second region
  EXPECT_EQ(storage[0x10000][0xFFC], 0x88);
  EXPECT_EQ(storage[0x11000][3], 0x11);

  storage[0x11000][0x10] = 0x5A;  // written by someone else
  std::array<std::uint8_t, 1> one{};
  ASSERT_TRUE(memory.read(0x11010, one));
  EXPECT_EQ(one[0], 0x5A);

  std::array<std::uint8_t, 8> out{};
  out.fill(0xAA);
  EXPECT_FALSE(memory.read(0x11FFC, out));
  EXPECT_EQ(out[0], 0xAA);
}

TEST(SimAddressSpace, ARefusedBackingRefusesTheRegion) {
  AddressSpace memory([](Address, std::uint64_t) -> std::uint8_t* { return nullptr; });
  EXPECT_THROW(memory.add_private(0x10000, 0x1000), std::length_error);
  EXPECT_FALSE(memory.query(0x10000)->state == MEM_COMMIT);
}

TEST(SimDesktop, HandlesAreCountedAndAccessIsChecked) {
  Desktop desktop;
  Process& p = desktop.add_process(40, u"C:\\Profit\\profitchart.exe", 5);
  p.allowed_access = PROCESS_QUERY_LIMITED_INFORMATION;
  p.memory.add_private(0x20000, 0x1000);

  EXPECT_EQ(desktop.open_process(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, 0, 40), 0u);
  EXPECT_EQ(desktop.get_last_error(), ERROR_ACCESS_DENIED);
  const Handle h = desktop.open_process(PROCESS_QUERY_LIMITED_INFORMATION, 0, 40);
  ASSERT_NE(h, 0u);
  std::uint8_t byte = 0;
  std::uint64_t n = 1;
  EXPECT_EQ(desktop.read_process_memory(h, 0x20000, &byte, 1, &n), 0);  // no PROCESS_VM_READ
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(desktop.open_handles(), 1);
  EXPECT_EQ(desktop.close_handle(h), 1);
  EXPECT_EQ(desktop.close_handle(h), 0);
  EXPECT_EQ(desktop.handles_opened(), 1);
  EXPECT_EQ(desktop.handles_closed(), 1);
  EXPECT_EQ(desktop.bad_closes(), 1);
}

TEST(SimDesktop, ANamedMutexLivesWhileAnyHandleToItIsOpen) {
  Desktop desktop;
  ScopedApi installed(desktop);
  // Whether a mutex of the name exists, by making one as a second program would.
  const auto exists = [&](const std::u16string& name) {
    const Handle probe = desktop.create_mutex_w(name, 0);
    const bool existed = desktop.get_last_error() == ERROR_ALREADY_EXISTS;
    desktop.close_handle(probe);
    return existed;
  };
  const Handle first = desktop.create_mutex_w(u"Local\\Veltrano", 0);
  EXPECT_EQ(desktop.get_last_error(), ERROR_SUCCESS);
  const Handle second = desktop.create_mutex_w(u"Local\\Veltrano", 1);
  EXPECT_EQ(desktop.get_last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(exists(u"Local\\veltrano")) << "names are compared exactly";
  EXPECT_TRUE(first != 0 && second != 0 && second != first);
  EXPECT_EQ(desktop.close_handle(first), 1);
  EXPECT_TRUE(exists(u"Local\\Veltrano")) << "the second handle keeps it";
  EXPECT_EQ(desktop.close_handle(second), 1);
  EXPECT_FALSE(exists(u"Local\\Veltrano")) << "gone with its last handle";
  EXPECT_EQ(desktop.close_handle(second), 0);
  EXPECT_EQ(desktop.open_handles(), 0);
}

TEST(SimDesktop, ChildWindowsAreEnumeratedDepthFirstInZOrder) {
  Desktop desktop;
  const Hwnd top = desktop.add_top_level(1, u"TApplication", u"");
  const Hwnd a = desktop.add_child(top, u"A");
  const Hwnd a1 = desktop.add_child(a, u"A1");
  const Hwnd b = desktop.add_child(top, u"B");
  const Hwnd b1 = desktop.add_child(b, u"B1");
  desktop.window(b).visible = false;

  std::vector<Hwnd> seen;
  EXPECT_EQ(desktop.enum_child_windows(top, [&](Hwnd h) {
    seen.push_back(h);
    return 1;
  }),
            1);
  EXPECT_EQ(seen, (std::vector<Hwnd>{a, a1, b, b1}));
  EXPECT_EQ(desktop.is_window_visible(a1), 1);
  EXPECT_EQ(desktop.is_window_visible(b1), 0);  // hidden parent
}

TEST(SimDesktop, SleepAdvancesTheVirtualClockOnly) {
  Desktop desktop;
  const auto before = desktop.monotonic_now();
  desktop.sleep(std::chrono::seconds(30));
  EXPECT_EQ(desktop.monotonic_now() - before, std::chrono::seconds(30));
}

TEST(SimDesktop, ComApartmentPerThread) {
  Desktop desktop;
  EXPECT_EQ(desktop.co_initialize_ex(COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(desktop.co_initialize_ex(COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(desktop.co_initialize_ex(COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  desktop.co_uninitialize();
  desktop.co_uninitialize();
  EXPECT_EQ(desktop.com_apartment(), ComApartment::none);
  desktop.co_uninitialize();
  EXPECT_EQ(desktop.unbalanced_co_uninitialize_calls(), 1);
}


// ---- window rectangles, hit-testing, properties ----

class SimWindowGeometry : public ::testing::Test {
 protected:
  Desktop desktop;
  Hwnd window(Hwnd parent, Rect rect, bool visible = true) {
    WindowDef desc;
    desc.pid = 7;
    desc.class_name = u"W";
    desc.parent = parent;
    desc.rect = rect;
    desc.visible = visible;
    return desktop.add_window(desc);
  }
};

TEST_F(SimWindowGeometry, WindowFromPointFindsTheTopmostDeepestVisibleWindow) {
  const Hwnd back = window(0, {0, 0, 400, 400});
  desktop.bring_to_top(back);
  const Hwnd front = window(0, {100, 100, 300, 300});
  desktop.bring_to_top(front);
  const Hwnd child = window(front, {120, 120, 200, 200});
  const Hwnd grandchild = window(child, {150, 150, 180, 180});
  const Hwnd hidden = window(front, {210, 210, 290, 290}, false);
  const Hwnd outside_parent = window(child, {250, 120, 280, 150});  // beyond its parent: clipped
  (void)hidden;
  (void)outside_parent;
  const struct {
    Point point;
    Hwnd expected;
  } cases[] = {
      {{50, 50}, back},      {{100, 100}, front},  {{299, 299}, front}, {{300, 150}, back},
      {{160, 160}, grandchild}, {{125, 125}, child}, {{220, 220}, front}, {{260, 130}, front},
      {{400, 10}, 0},        {{-5, 10}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop.window_from_point(c.point), c.expected) << c.point.x << "," << c.point.y;
  }
  desktop.bring_to_top(back);
  EXPECT_EQ(desktop.window_from_point({160, 160}), back);
}

TEST_F(SimWindowGeometry, GetWindowRectOfAGoneWindowFails) {
  const Hwnd w = window(0, {-10, 5, 30, 40});
  Rect r;
  ASSERT_EQ(desktop.get_window_rect(w, &r), 1);
  EXPECT_EQ(r, (Rect{-10, 5, 30, 40}));
  desktop.destroy_window(w);
  EXPECT_EQ(desktop.get_window_rect(w, &r), 0);
  EXPECT_EQ(desktop.get_last_error(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(SimWindowGeometry, PropertiesAreEnumeratedAsStringPointersAndAtoms) {
  const Hwnd w = window(0, {});
  desktop.window(w).properties = {{u"Delphi00001234", 0x20000}, {u"Other", 5}};
  desktop.window(w).atom_properties = {{0xC012, 0x30000}};
  std::vector<std::pair<std::u16string, std::uint64_t>> seen;
  std::vector<std::uint64_t> atoms;
  EXPECT_EQ(desktop.enum_props_ex_w(w,
                                    [&](Hwnd, std::uint64_t name, Handle data) {
                                      if (name > 0xFFFF) {
                                        seen.emplace_back(reinterpret_cast<const char16_t*>(name), data);
                                      } else {
                                        atoms.push_back(name);
                                      }
                                      return 7;
                                    }),
            7);
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, std::uint64_t>>{{u"Delphi00001234", 0x20000}, {u"Other", 5}}));
  EXPECT_EQ(atoms, std::vector<std::uint64_t>{0xC012});

  int calls = 0;
  EXPECT_EQ(desktop.enum_props_ex_w(w, [&](Hwnd, std::uint64_t, Handle) { return ++calls, 0; }), 0);
  EXPECT_EQ(calls, 1);
  const Hwnd bare = window(0, {});
  EXPECT_EQ(desktop.enum_props_ex_w(bare, [](Hwnd, std::uint64_t, Handle) { return 1; }), -1);
}

}  // namespace
}  // namespace platform::sim
