#pragma once
// Lays out Delphi x64 run-time structures as the terminal holds them: classes
// (VMT with its name, field table and parent cell), objects, TList, list maps
// and UnicodeStrings. Writes only through a MemoryWriter: class metadata into
// an arena, objects into a heap that may take blocks back. Objects live at
// one address for their whole life and change in place; a string field that
// changes gets a new string and gives the old one back; a list that
// outgrows its item array gets a new one and gives the old one back.
//
// VMT slots (relative to the VMT address): -160 field table pointer, -136
// class name pointer (ShortString), -120 pointer to a cell holding the
// parent's VMT. Field tables: u16 legacy count, 8 skipped bytes, legacy
// entries (u32 offset, u16 type index, u8 n, name), u16 extended count,
// extended entries (u8 flags, u64 type_ref, u32 offset, u8 n, name, u16 L
// counting itself, L - 2 attribute bytes).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sim/terminal/memory_writer.hpp"

namespace platform::sim {

// Widths of the Delphi x64 field kinds the terminal's classes use.
namespace field_width {
inline constexpr std::uint32_t PTR = 8;
inline constexpr std::uint32_t I64 = 8;
inline constexpr std::uint32_t I32 = 4;
inline constexpr std::uint32_t U8 = 1;
inline constexpr std::uint32_t F64 = 8;
inline constexpr std::uint32_t STR = 8;  // a UnicodeString is a pointer
inline constexpr std::uint32_t RECT = 16;
}  // namespace field_width

struct FieldDef {
  std::string name;
  std::uint32_t size = 8;  // bytes; offsets are assigned in order, naturally aligned
  // Listed in the legacy part of the table rather than the extended one.
  bool legacy = false;
  // False: the object has the slot but the class's table does not list it (a
  // terminal build without that field in its RTTI).
  bool in_table = true;
  std::uint64_t type_ref = 0;
};

struct ClassDef {
  std::string name;
  Address parent = 0;  // the parent's VMT; 0 for a root class
  std::vector<FieldDef> fields;
  // False: a variant of a class under an existing name; class_vmt(name)
  // keeps answering the earlier class.
  bool by_name = true;
};

// One entry of a hand-made field table; the name may hold any bytes.
struct RawFieldEntry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint64_t type_ref = 0;
  std::uint16_t attribute_length = 2;  // extended entries: L, counting itself
};

class DelphiLayout {
 public:
  // Bytes the reader fetches from a field table's start; the metadata arena
  // keeps this much readable after every table it holds.
  static constexpr std::uint64_t FIELD_TABLE_READ = 0x10000;
  static constexpr std::int64_t VMT_FIELD_TABLE = -160;
  static constexpr std::int64_t VMT_CLASS_NAME = -136;
  static constexpr std::int64_t VMT_PARENT_CELL = -120;

  // Both must lie in memory the writer owns; the heap must outlive the
  // layout. VMTs land in the metadata arena; the terminal's class check
  // wants them in 0x400000..0x20000000.
  DelphiLayout(MemoryWriter& writer, Arena metadata, BlockAllocator& heap);

  // ---- classes ----
  // Returns the VMT address. The field table lists the fields in their
  // legacy and extended parts; a class without fields gets no table (0).
  Address add_class(const ClassDef& desc);
  // The most recent class of that name; throws std::out_of_range.
  Address class_vmt(std::string_view name) const;
  // Offset of a field declared by the class or an ancestor; throws.
  std::uint32_t field_offset(Address vmt, std::string_view field) const;
  std::uint32_t instance_size(Address vmt) const;

  // Pieces for malformed metadata. A ShortString of exactly these bytes (the
  // first one is the length byte).
  Address raw_metadata(std::span<const std::uint8_t> bytes, std::uint64_t align = 8);
  Address short_string(std::string_view text);  // length byte + text
  Address parent_cell(Address parent_vmt);
  // A VMT with these three slots; returns the VMT address.
  Address raw_vmt(Address name_ptr, Address field_table, Address parent_cell);
  // Rewrites one slot of an existing VMT.
  void set_vmt_slot(Address vmt, std::int64_t slot, Address value);
  static std::vector<std::uint8_t> field_table_bytes(std::span<const RawFieldEntry> legacy,
                                                     std::span<const RawFieldEntry> extended);

  // ---- objects ----
  // A zeroed instance of the class with its class pointer set.
  Address new_object(Address vmt);
  Address new_object(std::string_view class_name) { return new_object(class_vmt(class_name)); }
  void set_ptr(Address object, std::string_view field, Address value);
  void set_u8(Address object, std::string_view field, std::uint8_t value);
  void set_i32(Address object, std::string_view field, std::int32_t value);
  void set_i64(Address object, std::string_view field, std::int64_t value);
  void set_f64(Address object, std::string_view field, double value);
  // Stores a new UnicodeString (or nil for an empty one) in the field,
  // giving back the one this layout put there before; the same text again
  // changes nothing.
  void set_string(Address object, std::string_view field, std::u16string_view text);
  // Gives the object back, with the strings set in it and the lists and
  // list maps registered as its own (own_container).
  void free_object(Address object);
  void own_container(Address object, Address container);
  bool is_object(Address address) const { return objects_.contains(address); }
  Address class_of(Address object) const;

  // A UnicodeString: 16-byte header (padding, code page 1200, element size 2,
  // reference count -1, length), the units and a NUL. Returns the address of
  // the first unit, as a string field holds it. `length` overrides the count
  // written before the units.
  Address unicode_string(std::u16string_view units, std::optional<std::int32_t> length = std::nullopt);

  // TList: +8 item array, +16 count (i32), +20 capacity.
  Address tlist(std::span<const Address> items);
  Address tlist_raw(Address item_array, std::int32_t count);
  // The list's items become these: written into its array when they fit,
  // otherwise into a new array twice as large (the old one given back).
  void list_assign(Address list, std::span<const Address> items);
  void free_list(Address list);
  // List map: +8 values list; the values list is a TList-shaped object whose
  // array holds the entries back to back.
  Address list_map(std::size_t entry_size, std::span<const std::vector<std::uint8_t>> entries);
  Address list_map_raw(Address entry_array, std::int32_t count);
  void list_map_assign(Address map, std::size_t entry_size, std::span<const std::vector<std::uint8_t>> entries);
  void free_list_map(Address map);

  // ---- raw memory ----
  Address heap_bytes(std::span<const std::uint8_t> bytes, std::uint64_t align = 8);
  Address heap_alloc(std::uint64_t size, std::uint64_t align = 8);
  void heap_release(Address block) { heap_.release(block); }
  void write(Address address, std::span<const std::uint8_t> bytes) { writer_.write(address, bytes); }
  void write_u8(Address address, std::uint8_t value);
  void write_u16(Address address, std::uint16_t value);
  void write_i32(Address address, std::int32_t value);
  void write_u32(Address address, std::uint32_t value) { write_i32(address, static_cast<std::int32_t>(value)); }
  void write_i64(Address address, std::int64_t value);
  void write_u64(Address address, std::uint64_t value) { write_i64(address, static_cast<std::int64_t>(value)); }
  void write_f64(Address address, double value);

  const Arena& metadata_arena() const { return metadata_; }
  BlockAllocator& heap() { return heap_; }

 private:
  struct ListArray {
    Address array = 0;  // a block of this heap, or 0
    std::int32_t capacity = 0;
  };
  struct OwnedString {
    Address block = 0;
    std::u16string text;
  };
  struct ClassInfo {
    std::string name;
    Address parent = 0;
    std::map<std::string, std::uint32_t, std::less<>> own_fields;
    std::uint32_t instance_size = 8;  // the class pointer
  };
  const ClassInfo& info(Address vmt) const;
  Address field_address(Address object, std::string_view field) const;
  Address container_class(std::string_view name);
  Address array_block(std::span<const std::uint8_t> bytes, std::size_t capacity_bytes);

  MemoryWriter& writer_;
  Arena metadata_;
  BlockAllocator& heap_;
  std::map<Address, ClassInfo> classes_;
  std::map<std::string, Address, std::less<>> by_name_;
  // Object address to VMT, so fields can be set by name.
  std::map<Address, Address> objects_;
  // Field offsets by class and name, every ancestor's fields included,
  // made on first use (field tables of a class never change).
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using FieldOffsets = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;
  mutable std::unordered_map<Address, FieldOffsets> offsets_;
  std::map<Address, OwnedString> strings_;  // by field address
  std::map<Address, ListArray> lists_;      // TLists (a list map's values list too)
  std::map<Address, Address> list_maps_;    // list map -> its values list
  std::multimap<Address, Address> owned_;   // object -> its lists and list maps
};

}  // namespace platform::sim
