#include "zorvane/vcl_reader/rtti.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"

namespace zorvane::vcl {
namespace {

using detail::ProcessReader;
using platform::sim::ClassDef;
using platform::sim::DelphiLayout;
using platform::sim::RawFieldEntry;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// ---- the decoder ----

std::vector<std::uint8_t> table(std::vector<RawFieldEntry> legacy, std::vector<RawFieldEntry> extended) {
  return DelphiLayout::field_table_bytes(legacy, extended);
}

TEST(ParseFieldTableBytes, DecodesLegacyThenExtendedEntriesInTableOrder) {
  const auto data = table({{"FOwner", 8}, {"FName", 16}}, {{"m_nQtd", 24, 0x401234, 2}, {"m_Side", 32, 0x405678, 6}});
  EXPECT_EQ(parse_field_table_bytes(data), (std::vector<FieldEntry>{{"FOwner", 8, 0},
                                                                   {"FName", 16, 0},
                                                                   {"m_nQtd", 24, 0x401234},
                                                                   {"m_Side", 32, 0x405678}}));
}

TEST(ParseFieldTableBytes, ShortOrTruncatedTablesGiveTheEntriesBeforeTheCut) {
  const auto full = table({{"FOwner", 8}}, {{"m_nQtd", 24, 7, 2}, {"m_Side", 32, 9, 2}});
  const auto legacy_only = table({{"FOwner", 8}}, {});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::vector<FieldEntry> expected;
  };
  std::vector<std::uint8_t> nine(9, 0);
  std::vector<std::uint8_t> twelve_empty(12, 0);
  // Legacy entries only, without the extended count after them.
  std::vector<std::uint8_t> ends_after_legacy(legacy_only.begin(), legacy_only.end() - 2);
  // The last extended entry's name ends exactly at the end: no room for L.
  std::vector<std::uint8_t> no_room_for_l(full.begin(), full.end() - 2);
  std::vector<std::uint8_t> ten_short(full.begin(), full.end() - 10);
  std::vector<std::uint8_t> header_only(full.begin(), full.begin() + 10);
  const Case cases[] = {
      {"9 bytes", nine, {}},
      {"counts of 0", twelve_empty, {}},
      {"ends after the legacy entries", ends_after_legacy, {{"FOwner", 8, 0}}},
      {"name without its length bytes", no_room_for_l, {{"FOwner", 8, 0}, {"m_nQtd", 24, 7}}},
      {"10 bytes short", ten_short, {{"FOwner", 8, 0}, {"m_nQtd", 24, 7}}},
      {"legacy entry cut", header_only, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_field_table_bytes(c.data), c.expected) << c.name;
}

TEST(ParseFieldTableBytes, LegacyCountOf5000DecodesOnly4096AndReadsTheExtendedCountAfterThem) {
  std::vector<RawFieldEntry> legacy;
  for (int i = 0; i < 5000; ++i) legacy.push_back({"f" + std::to_string(i), static_cast<std::uint32_t>(8 * i)});
  // The 2 bytes after entry 4096 are the low half of entry 4097's offset:
  // 0 there makes an extended count of 0, so the table's real extended
  // entry is never reached.
  legacy[4096].offset = 0x00050000;
  const auto entries = parse_field_table_bytes(table(legacy, {{"m_real", 8, 1, 2}}));
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries.back(), (FieldEntry{"f4095", 8 * 4095, 0}));
}

TEST(ParseFieldTableBytes, ExtendedCountIsCappedAt8192) {
  std::vector<RawFieldEntry> extended(9000, RawFieldEntry{"x", 8, 1, 2});
  EXPECT_EQ(parse_field_table_bytes(table({}, extended)).size(), 8192u);
}

TEST(ParseFieldTableBytes, AttributeLengthBelowTwoStillSkipsItsTwoBytes) {
  for (std::uint16_t l : {0, 1, 2}) {
    const auto data = table({}, {{"a", 8, 1, l}, {"b", 16, 2, 2}});
    EXPECT_EQ(parse_field_table_bytes(data), (std::vector<FieldEntry>{{"a", 8, 1}, {"b", 16, 2}})) << l;
  }
  // A block running past the end stops the loop at the next entry.
  auto data = table({}, {{"a", 8, 1, 2}, {"b", 16, 2, 2}});
  data[2 + 8 + 2 + 14 + 1] = 0xFF;  // L of "a" = 0xFF
  EXPECT_EQ(parse_field_table_bytes(data), (std::vector<FieldEntry>{{"a", 8, 1}}));
}

TEST(ParseFieldTableBytes, NameBytesAbove0x7FAreDropped) {
  const auto data = table({{"m\xC3\xA7", 8}}, {});
  EXPECT_EQ(parse_field_table_bytes(data), (std::vector<FieldEntry>{{"m", 8, 0}}));
}

// ---- class names ----

class ClassNameTest : public testing::SimImageTest {
 protected:
  Address vmt_named(std::vector<std::uint8_t> name_bytes) {
    return layout.raw_vmt(layout.raw_metadata(name_bytes, 1), 0, 0);
  }
};

TEST_F(ClassNameTest, NamesOfOneTo80PrintableAsciiCharactersOnly) {
  const std::string eighty(80, 'T');
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", bytes_of("\x10TRoteamentoOrder"), "TRoteamentoOrder"},
      {"with a space", bytes_of("\x05T Foo"), "T Foo"},
      {"80 characters", bytes_of("\x50" + eighty), eighty},
      {"81 characters", bytes_of("\x51" + eighty + "T"), std::nullopt},
      {"length 0", bytes_of(std::string("\0TFoo", 5)), std::nullopt},
      {"tab", bytes_of("\x04T\tFo"), std::nullopt},
      {"DEL", bytes_of("\x04T\x7F" "Fo"), std::nullopt},
      {"byte above 0x7F", bytes_of("\x04T\xC3\xA7o"), std::nullopt},
      {"control character", bytes_of("\x04T\x01Fo"), std::nullopt},
  };
  for (const auto& c : cases) {
    const Address vmt = vmt_named(c.bytes);
    ProcessReader reader(PID);
    EXPECT_EQ(reader.class_name(vmt), c.expected) << c.name;
  }
}

TEST_F(ClassNameTest, NameWithout96ReadableBytesOrNamePointerZeroIsNone) {
  // A name 40 bytes before the end of the heap: the 96-byte read fails whole.
  const Address end = image.heap().end();
  process.memory.write(end - 40, bytes_of("\x04TFoo"));
  const Address near_end = layout.raw_vmt(end - 40, 0, 0);
  const Address no_name = layout.raw_vmt(0, 0, 0);
  ProcessReader reader(PID);
  EXPECT_EQ(reader.class_name(near_end), std::nullopt);
  EXPECT_EQ(reader.class_name(no_name), std::nullopt);
}

TEST_F(ClassNameTest, BelowTheFloorNothingIsReadAndAnswersAreCachedFailuresIncluded) {
  const Address good = vmt_named(bytes_of("\x04TFoo"));
  const Address bad = vmt_named(bytes_of("\x04T\tFo"));
  ProcessReader reader(PID);
  desktop.reset_counters();
  EXPECT_EQ(reader.class_name(65535), std::nullopt);
  EXPECT_EQ(desktop.read_calls(), 0u);
  // 65536 passes the check; its name slot lies below the floor all the same.
  EXPECT_EQ(reader.class_name(65536), std::nullopt);

  desktop.reset_counters();
  EXPECT_EQ(reader.class_name(good), "TFoo");
  EXPECT_EQ(reader.class_name(bad), std::nullopt);
  EXPECT_EQ(desktop.read_calls(), 4u);
  EXPECT_EQ(reader.class_name(good), "TFoo");
  EXPECT_EQ(reader.class_name(bad), std::nullopt);
  EXPECT_EQ(desktop.read_calls(), 4u) << "the second answers came from the cache";
}

// ---- field maps ----

class FieldMapTest : public testing::SimImageTest {};

TEST_F(FieldMapTest, DerivedClassOffsetWinsAndLegacyWinsWithinOneTable) {
  const Address base = layout.add_class({"TBase", 0, {{"FHandle"}, {"FParent"}}});
  // FHandle again in the derived class, in both parts of its table.
  const auto data = DelphiLayout::field_table_bytes(std::vector<RawFieldEntry>{{"FHandle", 200}},
                                                    std::vector<RawFieldEntry>{{"FHandle", 300, 77, 2}, {"FOwn", 208, 5, 2}});
  const Address derived =
      layout.raw_vmt(layout.short_string("TDerived"), layout.raw_metadata(data, 2), layout.parent_cell(base));
  ProcessReader reader(PID);
  const FieldMap& map = reader.fields(derived);
  EXPECT_EQ(map.at("FHandle"), (FieldRef{200, 0}));
  EXPECT_EQ(map.at("FOwn"), (FieldRef{208, 5}));
  EXPECT_EQ(map.at("FParent"), (FieldRef{16, 0}));
  EXPECT_EQ(map.size(), 3u);
}

TEST_F(FieldMapTest, ParentChainOf40ClassesMergesOnlyTheFirst32) {
  Address vmt = 0;
  for (int i = 0; i < 40; ++i) vmt = layout.add_class({"TLevel" + std::to_string(i), vmt, {{"f" + std::to_string(i)}}});
  ProcessReader reader(PID);
  const FieldMap& map = reader.fields(vmt);
  EXPECT_EQ(map.size(), 32u);
  EXPECT_TRUE(map.contains("f39"));
  EXPECT_TRUE(map.contains("f8"));
  EXPECT_FALSE(map.contains("f7"));
}

TEST_F(FieldMapTest, ParentCycleReadsEachClassOnceAndEnds) {
  const Address a = layout.add_class({"TA", 0, {{"fa"}}});
  const Address b = layout.add_class({"TB", a, {{"fb"}}});
  layout.set_vmt_slot(a, DelphiLayout::VMT_PARENT_CELL, layout.parent_cell(b));  // TA's parent is TB
  ProcessReader reader(PID);
  desktop.reset_counters();
  const FieldMap& map = reader.fields(b);
  EXPECT_EQ(map.size(), 2u);
  // Per class: table pointer, table, parent cell, parent.
  EXPECT_EQ(desktop.read_calls(), 8u);
}

TEST_F(FieldMapTest, UnreadableTableOrNoTableSkipsThatClassButNotItsAncestors) {
  const Address root = layout.add_class({"TRoot", 0, {{"FRoot"}}});
  const Address no_table = layout.add_class({"TNoTable", root, {}});
  const Address mid = layout.add_class({"TMid", no_table, {{"FMid"}}});
  // TLeaf's table lies 100 bytes before the end of the heap: the 64 KiB read
  // fails as a whole.
  const auto data = DelphiLayout::field_table_bytes({}, std::vector<RawFieldEntry>{{"FLeaf", 64, 0, 2}});
  const Address end = image.heap().end();
  process.memory.write(end - 100, data);
  const Address leaf = layout.raw_vmt(layout.short_string("TLeaf"), end - 100, layout.parent_cell(mid));
  ProcessReader reader(PID);
  const FieldMap& map = reader.fields(leaf);
  EXPECT_FALSE(map.contains("FLeaf"));
  EXPECT_TRUE(map.contains("FMid"));
  EXPECT_TRUE(map.contains("FRoot"));
}

TEST_F(FieldMapTest, UnreadableParentCellEndsTheWalk) {
  const Address root = layout.add_class({"TRoot", 0, {{"FRoot"}}});
  const Address leaf = layout.add_class({"TLeaf", root, {{"FLeaf"}}});
  layout.set_vmt_slot(leaf, DelphiLayout::VMT_PARENT_CELL, 0x7000000);  // unmapped
  ProcessReader reader(PID);
  const FieldMap& map = reader.fields(leaf);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("FLeaf"));
}

TEST_F(FieldMapTest, FieldsAreCachedPerReaderAndZeroIsNeverCached) {
  const Address root = layout.add_class({"TRoot", 0, {{"FRoot"}}});
  ProcessReader reader(PID);
  desktop.reset_counters();
  EXPECT_TRUE(reader.fields(0).empty());
  EXPECT_EQ(desktop.read_calls(), 0u);
  const FieldMap& first = reader.fields(root);
  const auto reads = desktop.read_calls();
  const FieldMap& second = reader.fields(root);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(desktop.read_calls(), reads);
  // Another reader starts with empty caches.
  ProcessReader other(PID);
  other.fields(root);
  EXPECT_EQ(desktop.read_calls(), 2 * reads);
}

TEST_F(FieldMapTest, EmptyAnswerForAnUnreadableClassIsCachedToo) {
  ProcessReader reader(PID);
  desktop.reset_counters();
  EXPECT_TRUE(reader.fields(0x7000000).empty());
  const auto reads = desktop.read_calls();
  EXPECT_TRUE(reader.fields(0x7000000).empty());
  EXPECT_EQ(desktop.read_calls(), reads);
}

}  // namespace
}  // namespace zorvane::vcl
