#pragma once
// Reading one terminal object by field name: the field map of its class (and
// ancestors) and reads at the object's address plus a field's offset. A field
// the class lacks reads as the caller's default, like a failed read. Also the
// one walk over the screen's forms by class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl::detail {

class ObjectView {
 public:
  // The field map is that of the class pointer stored at the object's start;
  // empty for a null or unreadable object.
  ObjectView(ProcessReader& reader, Address object) : ObjectView(reader, object, reader.read_ptr(object)) {}
  // The same with the class pointer already read.
  ObjectView(ProcessReader& reader, Address object, Address vmt)
      : reader_(&reader), object_(object), vmt_(vmt), map_(&reader.fields(vmt)) {}

  // The view when the object's class is exactly class_name (case-sensitive),
  // none otherwise. One read of the class pointer serves both the test and
  // the field map, so they cannot come from two different classes; no field
  // map is taken for an object of another class.
  static std::optional<ObjectView> of_class(ProcessReader& reader, Address object, std::string_view class_name);

  Address address() const noexcept { return object_; }
  Address class_pointer() const noexcept { return vmt_; }
  const FieldMap& fields() const noexcept { return *map_; }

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
  // `absent` is also the default of a failed read.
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
  // `absent` is also the default of a failed read.
  double f64(std::string_view name, double absent = 0.0) const {
    const auto at = field_address(name);
    return at ? reader_->read_f64(*at, absent) : absent;
  }
  std::string text(std::string_view name) const {
    const auto at = field_address(name);
    return at ? reader_->read_unicode_string(*at) : std::string();
  }
  // Item pointers of the TList whose address the field holds; empty when the
  // class has no such field.
  std::vector<std::uint64_t> list(std::string_view name) const;

 private:
  ProcessReader* reader_;
  Address object_;
  Address vmt_;
  const FieldMap* map_;
};

// What the forms walk does when the screen's class has no FForms field.
enum class WithoutFormsList { raise, empty };

// The screen's forms whose class is exactly form_class, in the order of its
// forms list; none when no screen object is found. When the screen's class
// lacks FForms: RuntimeError "Campo FForms ausente em TScreen", or no forms.
std::optional<std::vector<ObjectView>> screen_forms(ProcessReader& reader, std::string_view form_class,
                                                    WithoutFormsList without_forms);

// x halved, rounded towards minus infinity.
constexpr std::int64_t floor_half(std::int64_t x) noexcept { return x / 2 - (x < 0 && x % 2 != 0 ? 1 : 0); }

}  // namespace zorvane::vcl::detail
