#pragma once
// Reading one terminal object by field name: the field map of its class (and
// ancestors) and reads at the object's address plus a field's offset. A field
// the class lacks reads as the caller's default, like a failed read. Also the
// one walk over the screen's forms by class.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What one list's walk has learnt of its objects: how much of the next one
// to read from its start (the span of the previous one's class, 0 when
// there is none yet), and that class's span of the listed fields.
struct SpanGuess {
  std::uint64_t length = 0;
  Address vmt = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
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

  // The object with `fields` fetched in as few reads as its class allows:
  // its class pointer and those fields in one read of the guessed length
  // from its start, or, when that does not serve, the class pointer and then
  // the span of the fields its class has. When a read fails the fields are
  // read one by one, so every value, default and failure is what the reads
  // field by field give. A string field so fetched reads its text in one
  // read once a string of that field has been met (length guess). With a
  // class name the object must be of exactly that class, as of_class; the
  // guess follows the last object that passed.
  static std::optional<ObjectView> with_fields(ProcessReader& reader, Address object,
                                               std::optional<std::string_view> class_name,
                                               std::span<const FieldRead> fields, SpanGuess& guess);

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
    if (const auto v = fetched<std::uint64_t>(*at)) return *v;
    return reader_->read_ptr(*at);
  }
  // `absent` is also the default of a failed read.
  std::int32_t i32(std::string_view name, std::int32_t absent = 0) const {
    const auto at = field_address(name);
    if (!at) return absent;
    if (const auto v = fetched<std::int32_t>(*at)) return *v;
    return reader_->read_i32(*at, absent);
  }
  std::int64_t i64(std::string_view name) const {
    const auto at = field_address(name);
    if (!at) return 0;
    if (const auto v = fetched<std::int64_t>(*at)) return *v;
    return reader_->read_i64(*at);
  }
  int u8(std::string_view name) const {
    const auto at = field_address(name);
    if (!at) return 0;
    if (const auto v = fetched<std::uint8_t>(*at)) return *v;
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
    if (const auto v = fetched<double>(*at)) return *v;
    return reader_->read_f64(*at, absent);
  }
  std::string text(std::string_view name) const;
  // Item pointers of the TList whose address the field holds; empty when the
  // class has no such field.
  std::vector<std::uint64_t> list(std::string_view name) const;

 private:
  // [lo, hi) from the object's start over the listed fields its class has;
  // none when it has none of them.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span_of(std::span<const FieldRead> fields) const;
  // The value of the field at `at` from the fetched bytes, when they hold it.
  template <typename T>
  std::optional<T> fetched(Address at) const {
    if (fetched_.size() < sizeof(T) || at < fetched_from_ || at - fetched_from_ > fetched_.size() - sizeof(T)) {
      return std::nullopt;
    }
    T v;
    std::memcpy(&v, fetched_.data() + (at - fetched_from_), sizeof v);
    return v;
  }

  ProcessReader* reader_;
  Address object_;
  Address vmt_;
  const FieldMap* map_;
  // Bytes fetched in one read, from this address on; empty when none.
  std::vector<std::uint8_t> fetched_;
  Address fetched_from_ = 0;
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
