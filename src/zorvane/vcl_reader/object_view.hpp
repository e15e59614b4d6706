#pragma once
// Reading one terminal object by field name: the field map of its class (and
// ancestors) and reads at the object's address plus a field's offset. A field
// the class lacks reads as the caller's default, like a failed read. The
// routing snapshot's lists read theirs through an ObjectWalk instead: every
// object of a list with the fields it needs, fetched together. Also the one
// walk over the screen's forms by class.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl::detail {

// Widths of the field kinds the reader decodes.
namespace field_width {
inline constexpr std::uint32_t PTR = 8;  // pointers, handles and string fields
inline constexpr std::uint32_t I64 = 8;
inline constexpr std::uint32_t F64 = 8;
inline constexpr std::uint32_t I32 = 4;
inline constexpr std::uint32_t U8 = 1;
}  // namespace field_width

// A field a walk is about to read, so that it can be fetched with the rest.
struct FieldRead {
  std::string_view name;
  std::uint32_t width;
};

// Objects whose needed fields lie further apart than this are read field by
// field.
inline constexpr std::uint64_t MAX_OBJECT_SPAN = 4096;

// The index of a listed field, found while compiling: an unlisted name does
// not compile.
template <std::size_t N>
consteval std::size_t field_index(const FieldRead (&fields)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == name) return i;
  }
  throw "the field is not listed";
}

// Reads the objects of one list (or one object) with the listed fields
// fetched in as few reads as their class allows: the class pointer and
// those fields in one read of the length the previous object's class
// needed, or, when that does not serve, the class pointer and then the
// span of the fields its class has. When a read fails the fields are read
// one by one, so every value, default and failure is what the reads field
// by field give. A string field so fetched reads its text in one read once
// a string of that field has been met (length guess).
//
// Where each listed field lies is looked up by name once per class met,
// not per object; one buffer serves every object. The values are those of
// the object last read, until the next.
class ObjectWalk {
 public:
  // With a class name the objects must be of exactly that class
  // (case-sensitive); the lengths follow the last object that passed.
  ObjectWalk(ProcessReader& reader, std::span<const FieldRead> fields,
            std::optional<std::string_view> class_name = std::nullopt)
      : reader_(&reader), fields_(fields), class_name_(class_name) {}
  ObjectWalk(const ObjectWalk&) = delete;
  ObjectWalk& operator=(const ObjectWalk&) = delete;

  // Reads the object; false, with nothing read past its class pointer, when
  // it is not of the walk's class.
  bool read(Address object);

  Address class_pointer() const noexcept { return vmt_; }
  // The accessors take the field's index in the list (field_index). A field
  // the class lacks gives `absent`, as does a failed read.
  bool has(std::size_t field) const { return offsets_[field].has_value(); }
  std::uint64_t ptr(std::size_t field) const { return value<std::uint64_t>(field, 0); }
  std::int32_t i32(std::size_t field, std::int32_t absent = 0) const { return value<std::int32_t>(field, absent); }
  std::int64_t i64(std::size_t field) const { return value<std::int64_t>(field, 0); }
  int u8(std::size_t field) const { return value<std::uint8_t>(field, 0); }
  double f64(std::size_t field, double absent = 0.0) const { return value<double>(field, absent); }
  std::string text(std::size_t field) const {
    std::string out;
    text(field, out);
    return out;
  }
  // The same into `out`, replacing what it held.
  void text(std::size_t field, std::string& out) const;
  // Item pointers of the TList whose address the field holds; empty when the
  // class has no such field.
  std::vector<std::uint64_t> list(std::size_t field) const;

 private:
  // Where the class of vmt keeps the listed fields.
  void learn_class(Address vmt);
  bool fetched_holds(std::uint64_t offset, std::size_t width) const {
    return fetched_size_ != 0 && offset >= fetched_from_ && offset - fetched_from_ + width <= fetched_size_;
  }
  template <typename T>
  T value(std::size_t field, T absent) const {
    const auto& offset = offsets_[field];
    if (!offset) return absent;
    if (fetched_holds(*offset, sizeof(T))) {
      T v;
      std::memcpy(&v, buffer_.data() + (*offset - fetched_from_), sizeof v);
      return v;
    }
    const Address at = offset_address(object_, *offset);
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      return reader_->read_ptr(at);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return reader_->read_i32(at, absent);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return reader_->read_i64(at, absent);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      return static_cast<std::uint8_t>(reader_->read_u8(at, absent));
    } else {
      return reader_->read_f64(at, absent);
    }
  }

  ProcessReader* reader_;
  std::span<const FieldRead> fields_;
  std::optional<std::string_view> class_name_;
  // The last class pointer tested against the class name, and the answer.
  Address tested_vmt_ = 0;
  bool tested_matches_ = false;
  // The class whose layout is known, and that layout: each listed field's
  // offset (none when the class lacks it), their span [lo, hi) from the
  // object's start, and the string length guess of each field.
  bool learnt_ = false;
  Address vmt_ = 0;
  std::vector<std::optional<std::uint32_t>> offsets_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span_;
  mutable std::vector<std::int32_t*> string_guesses_;
  // How much of the next object to read from its start: the span's end
  // when the class has a span that a single read serves, 0 otherwise.
  std::uint64_t length_ = 0;
  // The object last read and its fetched bytes: [fetched_from_,
  // fetched_from_ + fetched_size_) from its start; none when 0.
  Address object_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t fetched_from_ = 0;
  std::size_t fetched_size_ = 0;
};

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

  bool has(std::string_view name) const { return map_->contains(name); }
  std::optional<Address> field_address(std::string_view name) const {
    const auto it = map_->find(name);
    if (it == map_->end()) return std::nullopt;
    return offset_address(object_, it->second.offset);
  }
  // The field's offset, 0 when the class has no such field (no field of a
  // Delphi object lies at 0, which holds the class pointer).
  std::uint32_t offset(std::string_view name) const {
    const auto it = map_->find(name);
    return it == map_->end() ? 0 : it->second.offset;
  }

  std::uint64_t ptr(std::string_view name) const {
    const auto at = field_address(name);
    if (!at) return 0;
    return reader_->read_ptr(*at);
  }
  // `absent` is also the default of a failed read.
  std::int32_t i32(std::string_view name, std::int32_t absent = 0) const {
    const auto at = field_address(name);
    if (!at) return absent;
    return reader_->read_i32(*at, absent);
  }
  std::int64_t i64(std::string_view name) const {
    const auto at = field_address(name);
    if (!at) return 0;
    return reader_->read_i64(*at);
  }
  int u8(std::string_view name) const {
    const auto at = field_address(name);
    if (!at) return 0;
    return reader_->read_u8(*at);
  }
  // A byte flag: non-zero is true; `absent` when the class has no such field.
  bool flag(std::string_view name, bool absent) const {
    return has(name) ? u8(name) != 0 : absent;
  }
  // `absent` is also the default of a failed read.
  double f64(std::string_view name, double absent = 0.0) const {
    const auto at = field_address(name);
    if (!at) return absent;
    return reader_->read_f64(*at, absent);
  }
  std::string text(std::string_view name) const;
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
