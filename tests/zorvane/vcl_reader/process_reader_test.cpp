#include "zorvane/vcl_reader/process_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

using namespace platform::win;
using detail::ImageRegion;
using detail::ProcessReader;
using testing::le64;

class ProcessReaderTest : public testing::SimProcessTest {
 protected:
  static constexpr Address HEAP = 0x10000;  // the lowest readable address
  ProcessReaderTest() { process.memory.add_private(HEAP, 0x10000); }
  void put(Address at, std::vector<std::uint8_t> bytes) { process.memory.write(at, bytes); }
  // A string field at `field` pointing at units preceded by `count`.
  void put_string(Address field, Address chars, std::int32_t count, std::u16string_view units) {
    process.memory.write_u64(field, chars);
    process.memory.write_u32(chars - 4, static_cast<std::uint32_t>(count));
    std::vector<std::uint8_t> b;
    for (char16_t u : units) {
      b.push_back(static_cast<std::uint8_t>(u));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    if (!b.empty()) put(chars, b);
  }
};

TEST_F(ProcessReaderTest, RefusedReadsMakeNoSystemCallAndLimitsAreExact) {
  process.memory.add_private(0x40000000, 0x1000000);  // exactly 16 MiB
  const struct {
    Address address;
    std::int64_t length;
    bool attempted;
    bool succeeds;
  } cases[] = {
      {0, 4, false, false},
      {65535, 4, false, false},
      {65536, 4, true, true},
      {HEAP, 0, false, false},
      {HEAP, -1, false, false},
      {0x40000000, 0x1000000, true, true},
      {0x40000000, 0x1000001, false, false},
  };
  ProcessReader reader(PID);
  for (const auto& c : cases) {
    desktop.reset_counters();
    const auto got = reader.read_bytes(c.address, c.length);
    EXPECT_EQ(desktop.read_calls(), c.attempted ? 1u : 0u) << c.address << " " << c.length;
    ASSERT_EQ(got.has_value(), c.succeeds) << c.address << " " << c.length;
    if (got) {
      EXPECT_EQ(got->size(), static_cast<std::size_t>(c.length));
    }
  }
}

TEST_F(ProcessReaderTest, ReadRunningIntoUnmappedMemoryGivesNothingNotThePrefix) {
  ProcessReader reader(PID);
  EXPECT_TRUE(reader.read_bytes(HEAP + 0xFFF8, 8));
  EXPECT_FALSE(reader.read_bytes(HEAP + 0xFFF8, 9));
  EXPECT_EQ(reader.read_i64(HEAP + 0xFFFC, -7), -7);
}

TEST_F(ProcessReaderTest, ShortSuccessfulReadIsReturnedShortAndFailsFixedWidthReads) {
  put(HEAP, le64(0x1122334455667788));
  const auto half = desktop.faults().add(Call::read_memory, Target::any(), Occurrence::always(), FaultAction::short_transfer(4));
  ProcessReader reader(PID);
  const auto bytes = reader.read_bytes(HEAP, 8);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55}));
  EXPECT_EQ(reader.read_i64(HEAP, 5), 5);
  EXPECT_EQ(reader.read_ptr(HEAP), 0u);

  // TRUE with nothing copied counts as a failure.
  desktop.faults().remove(half);
  desktop.faults().add(Call::read_memory, Target::any(), Occurrence::always(), FaultAction::short_transfer(0));
  EXPECT_FALSE(reader.read_bytes(HEAP, 8));
}

TEST_F(ProcessReaderTest, FixedWidthReadsDecodeLittleEndianAndKeepTheCallersDefault) {
  put(HEAP, std::vector<std::uint8_t>(8, 0xFF));
  put(HEAP + 8, le64(0x4059000000000000));  // 100.0
  ProcessReader reader(PID);
  EXPECT_EQ(reader.read_i32(HEAP), -1);
  EXPECT_EQ(reader.read_u8(HEAP), 255);
  EXPECT_EQ(reader.read_ptr(HEAP), 18446744073709551615ull);
  EXPECT_EQ(reader.read_i64(HEAP), -1);
  EXPECT_EQ(reader.read_f64(HEAP + 8), 100.0);

  const Address unmapped = 0x7000000;
  EXPECT_TRUE(std::isnan(reader.read_f64(unmapped, std::nan(""))));
  EXPECT_EQ(reader.read_i32(unmapped, -1), -1);
  EXPECT_EQ(reader.read_u8(unmapped, -1), -1);
  EXPECT_EQ(reader.read_i64(unmapped), 0);
  EXPECT_EQ(reader.read_f64(unmapped), 0.0);
}

TEST_F(ProcessReaderTest, StringsOutsideOneTo1024UnitsOrUnreadableAreEmpty) {
  const Address field = HEAP + 0x100;
  const Address chars = HEAP + 0x1000;
  const std::u16string units1024(1024, u'x');
  const std::u16string units1025(1025, u'x');
  const struct {
    const char* name;
    Address pointer;
    std::int32_t count;
    std::u16string units;
    std::string expected;
  } cases[] = {
      {"plain", chars, 6, u"WINZ25", "WINZ25"},
      {"non-ASCII", chars, 5, u"Opção", "Opção"},
      {"count 0", chars, 0, u"", ""},
      {"count 1", chars, 1, u"A", "A"},
      {"count 1024", chars, 1024, units1024, std::string(1024, 'x')},
      {"count 1025", chars, 1025, units1025, ""},
      {"count -5", chars, -5, u"abcde", ""},
      {"unpaired surrogate", chars, 3, u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate", chars, 2, u"\xDC00z", "\xEF\xBF\xBDz"},
      {"embedded NUL", chars, 3, std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"text runs into unmapped memory", HEAP + 0x10000 - 4, 4, u"ab", ""},
  };
  for (const auto& c : cases) {
    put(chars - 4, std::vector<std::uint8_t>(4 + 2 * 1025, 0));
    put_string(field, c.pointer, c.count, c.units);
    ProcessReader reader(PID);
    EXPECT_EQ(reader.read_unicode_string(field), c.expected) << c.name;
  }

  ProcessReader reader(PID);
  process.memory.write_u64(field, 0);
  EXPECT_EQ(reader.read_unicode_string(field), "");
  // Its header would lie below the lowest readable address.
  process.memory.write_u64(field, 65539);
  desktop.reset_counters();
  EXPECT_EQ(reader.read_unicode_string(field), "");
  EXPECT_EQ(desktop.read_calls(), 1u) << "only the pointer is read";
  process.memory.write_u64(field, 2);
  EXPECT_EQ(reader.read_unicode_string(field), "");
}

TEST_F(ProcessReaderTest, RegionWalkReportsOnlyCommittedWritableImageRegionsUpTo32MiB) {
  auto& m = process.memory;
  m.add_region(0x10000000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);
  m.add_region(0x10001000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE | PAGE_GUARD);
  m.add_region(0x10002000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_EXECUTE_READWRITE);
  m.add_region(0x10003000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_WRITECOPY);
  m.add_region(0x10004000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_READONLY);
  m.add_region(0x10005000, 0x1000, MEM_COMMIT, MEM_PRIVATE, PAGE_READWRITE);
  m.add_region(0x10006000, 0x1000, MEM_COMMIT, MEM_MAPPED, PAGE_READWRITE);
  m.add_region(0x10007000, 0x1000, MEM_RESERVE, MEM_IMAGE, 0);
  m.add_region(0x20000000, 0x2000000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);           // 32 MiB
  m.add_region(0x24000000, 0x2001000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);           // 32 MiB + 4 KiB
  m.add_region(0x28000000, 0x1000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);

  ProcessReader reader(PID);
  EXPECT_EQ(reader.query_writable_image_regions(0x10000000, 0x30000000),
            (std::vector<ImageRegion>{{0x10000000, 0x1000},
                                      {0x10001000, 0x1000},
                                      {0x10003000, 0x1000},
                                      {0x20000000, 0x2000000},
                                      {0x28000000, 0x1000}}));
}

TEST_F(ProcessReaderTest, RegionWalkIsNotClippedAndStopsAtTheRegionReachingTheEnd) {
  auto& m = process.memory;
  m.add_region(0x10000000, 0x4000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);
  m.add_region(0x10004000, 0x4000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);
  m.add_region(0x10008000, 0x4000, MEM_COMMIT, MEM_IMAGE, PAGE_READWRITE);

  ProcessReader reader(PID);
  // The first region starts below min_addr; the second reaches past max_addr.
  desktop.reset_counters();
  EXPECT_EQ(reader.query_writable_image_regions(0x10002000, 0x10005000),
            (std::vector<ImageRegion>{{0x10000000, 0x4000}, {0x10004000, 0x4000}}));
  EXPECT_EQ(desktop.query_calls(), 2u);
  // min_addr at or above max_addr: only the region containing min_addr.
  EXPECT_EQ(reader.query_writable_image_regions(0x10009000, 0x10000000),
            (std::vector<ImageRegion>{{0x10008000, 0x4000}}));
  // Beyond the user address range the first query fails.
  EXPECT_TRUE(reader.query_writable_image_regions(0x7FFFFFFF0000, 0x7FFFFFFFFFFF).empty());
}

TEST_F(ProcessReaderTest, CloseTwiceClosesTheHandleOnceAndAClosedReaderRefusesReads) {
  ProcessReader reader(PID);
  EXPECT_EQ(desktop.open_handles(), 1);
  reader.close();
  reader.close();
  EXPECT_EQ(desktop.handles_closed(), 1);
  desktop.reset_counters();
  EXPECT_FALSE(reader.read_bytes(HEAP, 8));
  EXPECT_EQ(reader.read_i32(HEAP, 9), 9);
  EXPECT_EQ(reader.read_unicode_string(HEAP), "");
  EXPECT_TRUE(reader.query_writable_image_regions(0x10000, 0x20000).empty());
  EXPECT_EQ(desktop.read_calls(), 0u);
  EXPECT_EQ(desktop.query_calls(), 0u);
}

TEST_F(ProcessReaderTest, OpensWithQueryAndReadRightsOnly) {
  process.allowed_access = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;
  ProcessReader reader(PID);
  EXPECT_TRUE(reader.is_open());
}

TEST_F(ProcessReaderTest, ProcessThatCannotBeOpenedRaisesWithItsPidAndSaysWhenItRunsAsAdministrator) {
  const std::string unavailable = "Leitura do processo Profit PID 4242 indisponível";
  const struct {
    const char* name;
    std::function<void(platform::sim::Process&, platform::sim::Desktop&)> arrange;
    std::string message;
  } cases[] = {
      {"exited", [](platform::sim::Process& p, platform::sim::Desktop&) { p.exited = true; }, unavailable},
      {"run as administrator, Veltrano not",
       [](platform::sim::Process& p, platform::sim::Desktop&) { p.elevated = true; },
       unavailable + ": o Profit está sendo executado como administrador; execute o Veltrano com o mesmo nível de "
                     "permissão do Profit"},
      {"both run as administrator",
       [](platform::sim::Process& p, platform::sim::Desktop& d) {
         p.elevated = true;
         d.set_program_elevated(true);
       },
       ""},
      {"every access refused (a protected process)",
       [](platform::sim::Process& p, platform::sim::Desktop&) { p.allowed_access = 0; }, unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process.exited = false;
    process.elevated = false;
    process.allowed_access = 0xFFFFFFFFu;
    desktop.set_program_elevated(false);
    c.arrange(process, desktop);
    const int opened = desktop.handles_opened();
    std::string message;
    try {
      ProcessReader reader(PID);
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(desktop.open_handles(), 0) << "nothing is left open";
    }
    EXPECT_LE(desktop.handles_opened() - opened, 1);
  }
}

TEST_F(ProcessReaderTest, ErrorInsideTheScopeClosesTheReaderAndPassesThroughUnchanged) {
  EXPECT_THROW(
      {
        ProcessReader reader(PID);
        throw std::domain_error("walk failed");
      },
      std::domain_error);
  EXPECT_EQ(desktop.handles_closed(), 1);
}

}  // namespace
}  // namespace zorvane::vcl
