#pragma once
// Reading one terminal object by field name: the field map of its class (and
// ancestors) and reads at the object's address plus a field's offset. A field
// the class lacks reads as the caller's default, like a failed read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl::detail {

class ObjectView {
 public:
  // The field map is that of the class pointer stored at the object's start;
  // empty for a null or unreadable object.
  ObjectView(ProcessReader& reader, Address object)
      : reader_(&reader), object_(object), map_(&reader.fields(reader.read_ptr(object))) {}

  Address address() const noexcept { return object_; }
  bool has(std::string_view name) const { return map_->contains(std::string(name)); }
  std::optional<Address> field_address(std::string_view name) const {
    const auto it = map_->find(std::string(name));
    if (it == map_->end()) return std::nullopt;
    return offset_address(object_, it->second.offset);
  }
  // The field's offset, 0 when the class has no such field (no field of a
  // Delphi object lies at 0, which holds the class pointer).
  std::uint32_t offset(std::string_view name) const {
    const auto it = map_->find(std::string(name));
    return it == map_->end() ? 0 : it->second.offset;
  }

  std::uint64_t ptr(std::string_view name) const {
    const auto at = field_address(name);
    return at ? reader_->read_ptr(*at) : 0;
  }
  std::int32_t i32(std::string_view name, std::int32_t absent = 0) const {
    const auto at = field_address(name);
    return at ? reader_->read_i32(*at, absent) : absent;
  }
  std::int64_t i64(std::string_view name) const {
    const auto at = field_address(name);
    return at ? reader_->read_i64(*at) : 0;
  }
  int u8(std::string_view name) const {
    const auto at = field_address(name);
    return at ? reader_->read_u8(*at) : 0;
  }
  // A byte flag: non-zero is true; `absent` when the class has no such field.
  bool flag(std::string_view name, bool absent) const {
    const auto at = field_address(name);
    return at ? reader_->read_u8(*at) != 0 : absent;
  }
  double f64(std::string_view name, double absent = 0.0) const {
    const auto at = field_address(name);
    return at ? reader_->read_f64(*at, absent) : absent;
  }
  std::string text(std::string_view name) const {
    const auto at = field_address(name);
    return at ? reader_->read_unicode_string(*at) : std::string();
  }

 private:
  ProcessReader* reader_;
  Address object_;
  const FieldMap* map_;
};

// Exact, case-sensitive class test of the object at `object`.
inline bool has_class(ProcessReader& reader, Address object, std::string_view name) {
  return reader.class_name(reader.read_ptr(object)) == name;
}

// Item pointers of the TList whose address is stored in the object's field;
// empty when the class has no such field.
std::vector<std::uint64_t> list_field(ProcessReader& reader, const ObjectView& object, std::string_view field);

// x halved, rounded towards minus infinity.
constexpr std::int64_t floor_half(std::int64_t x) noexcept { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

}  // namespace zorvane::vcl::detail
