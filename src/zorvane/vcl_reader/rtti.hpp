#pragma once
// Delphi x64 class metadata: class names and field tables. A class pointer is
// the VMT address; beside it the terminal's image holds the class name and
// the vmtFieldTable block. These are read through the reader of the calling
// operation and cached on it (ProcessReader::class_name, ::fields).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl {

namespace detail {
// Slots relative to the VMT address.
inline constexpr std::int64_t VMT_FIELD_TABLE = -160;
inline constexpr std::int64_t VMT_CLASS_NAME = -136;
inline constexpr std::int64_t VMT_PARENT_CELL = -120;

inline constexpr std::int64_t CLASS_NAME_READ_BYTES = 96;
inline constexpr int MAX_CLASS_NAME_LENGTH = 80;
inline constexpr std::int64_t FIELD_TABLE_READ_BYTES = 0x10000;
inline constexpr std::size_t FIELD_TABLE_HEADER = 10;
inline constexpr std::size_t MAX_LEGACY_ENTRIES = 4096;
inline constexpr std::size_t MAX_EXTENDED_ENTRIES = 8192;
// The given class and 31 ancestors.
inline constexpr std::size_t MAX_CLASSES_PER_WALK = 32;
}  // namespace detail

// One decoded field table entry.
struct FieldEntry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint64_t type_ref = 0;
  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

// "Decode one Delphi x64 vmtFieldTable block into (name, offset, type_ref)."
// Legacy entries first, then extended ones, in table order. Never throws.
std::vector<FieldEntry> parse_field_table_bytes(std::span<const std::uint8_t> data);

// "Walk Delphi VMT field tables and parent VMT chain to map field ->
// (offset, type_ref)." The more derived class's entry of a name wins.
FieldMap parse_rtti_fields(detail::ProcessReader& reader, Address vmt);

namespace detail {
// The walk's map, and whether every read it made succeeded (only such a
// map describes the class for good).
struct FieldWalk {
  FieldMap map;
  bool complete = true;
};
FieldWalk walk_rtti_fields(ProcessReader& reader, Address vmt);
}  // namespace detail

}  // namespace zorvane::vcl
