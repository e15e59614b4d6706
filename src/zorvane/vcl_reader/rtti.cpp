#include "zorvane/vcl_reader/rtti.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "zorvane/vcl_reader/class_layouts.hpp"

// Hand-written decoding: this is the terminal's own Delphi x64 RTTI layout,
// which no packaged library reads.
namespace zorvane::vcl {
namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> d, std::size_t pos) {
  return static_cast<std::uint16_t>(d[pos] | (d[pos + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | d[pos + static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t u64_at(std::span<const std::uint8_t> d, std::size_t pos) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[pos + static_cast<std::size_t>(i)];
  return v;
}

// Field names are ASCII; a byte above 0x7F is dropped.
std::string ascii_name(std::span<const std::uint8_t> bytes) {
  std::string name;
  name.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b <= 0x7F) name.push_back(static_cast<char>(b));
  }
  return name;
}

}  // namespace

std::vector<FieldEntry> parse_field_table_bytes(std::span<const std::uint8_t> data) {
  std::vector<FieldEntry> result;
  const std::size_t len = data.size();
  if (len < detail::FIELD_TABLE_HEADER) return result;

  // Legacy entries: u32 offset, u16 type index (skipped), u8 n, name.
  const std::size_t count = std::min<std::size_t>(u16_at(data, 0), detail::MAX_LEGACY_ENTRIES);
  std::size_t pos = detail::FIELD_TABLE_HEADER;
  for (std::size_t i = 0; i < count; ++i) {
    if (pos + 7 > len) return result;
    const std::uint32_t offset = u32_at(data, pos);
    const std::size_t n = data[pos + 6];
    pos += 7;
    if (pos + n > len) return result;
    result.push_back({ascii_name(data.subspan(pos, n)), offset, 0});
    pos += n;
  }

  // Extended entries: u8 flags, u64 type_ref, u32 offset, u8 n, name, then an
  // attribute block whose u16 length counts itself.
  if (pos + 2 > len) return result;
  const std::size_t ex_count = std::min<std::size_t>(u16_at(data, pos), detail::MAX_EXTENDED_ENTRIES);
  pos += 2;
  for (std::size_t i = 0; i < ex_count; ++i) {
    if (pos + 14 > len) break;
    const std::uint64_t type_ref = u64_at(data, pos + 1);
    const std::uint32_t offset = u32_at(data, pos + 9);
    const std::size_t n = data[pos + 13];
    pos += 14;
    if (pos + n + 2 > len) break;
    std::string name = ascii_name(data.subspan(pos, n));
    pos += n;
    const std::size_t attr_len = u16_at(data, pos);
    pos += std::max<std::size_t>(2, attr_len);
    result.push_back({std::move(name), offset, type_ref});
  }
  return result;
}

namespace detail {

FieldWalk walk_rtti_fields(ProcessReader& reader, Address vmt) {
  FieldWalk walk;
  // A read that gives none is a failure here, where read_ptr would give 0
  // and end the walk the same way: the map is right but may be short.
  const auto pointer_at = [&](Address at) -> Address {
    const auto raw = reader.read_bytes(at, 8);
    if (!raw || raw->size() != 8) {
      walk.complete = false;
      return 0;
    }
    Address v;
    std::memcpy(&v, raw->data(), sizeof v);
    return v;
  };
  std::unordered_set<Address> visited;
  Address current = vmt;
  // Bounded by MAX_CLASSES_PER_WALK and by the visited set, so a garbage or
  // cyclic parent chain cannot run away.
  while (current != 0 && !visited.contains(current) && visited.size() < MAX_CLASSES_PER_WALK) {
    visited.insert(current);
    const Address table = pointer_at(offset_address(current, VMT_FIELD_TABLE));
    if (table != 0) {
      const auto data = reader.read_bytes(table, FIELD_TABLE_READ_BYTES);
      if (data && !data->empty()) {
        for (FieldEntry& entry : parse_field_table_bytes(*data)) {
          walk.map.try_emplace(std::move(entry.name), FieldRef{entry.offset, entry.type_ref});
        }
      }
      // A table that came back short may have lost entries.
      if (!data || data->size() != static_cast<std::size_t>(FIELD_TABLE_READ_BYTES)) walk.complete = false;
    }
    const Address parent_cell = pointer_at(offset_address(current, VMT_PARENT_CELL));
    current = parent_cell != 0 ? pointer_at(parent_cell) : 0;
  }
  return walk;
}

std::optional<std::string> ProcessReader::class_name(Address vmt) {
  if (vmt < MIN_READ_ADDRESS) return std::nullopt;
  if (const auto it = class_cache_.find(vmt); it != class_cache_.end()) return it->second;
  if (run_) {
    if (auto shared = shared_class_name(*run_, vmt)) return class_cache_.emplace(vmt, std::move(shared)).first->second;
  }

  std::optional<std::string> result;
  const Address name_ptr = read_ptr(offset_address(vmt, VMT_CLASS_NAME));
  if (name_ptr != 0) {
    // A ShortString: length byte, then that many ASCII characters.
    const auto raw = read_bytes(name_ptr, CLASS_NAME_READ_BYTES);
    if (raw && raw->size() >= 2) {
      const std::size_t n = (*raw)[0];
      if (n >= 1 && n <= MAX_CLASS_NAME_LENGTH && raw->size() >= 1 + n) {
        const bool printable =
            std::all_of(raw->begin() + 1, raw->begin() + 1 + static_cast<std::ptrdiff_t>(n),
                        [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
        if (printable) result.emplace(reinterpret_cast<const char*>(raw->data() + 1), n);
      }
    }
  }
  if (run_ && result) store_class_name(*run_, vmt, *result);
  class_cache_.emplace(vmt, result);
  return result;
}

const FieldMap& ProcessReader::fields(Address vmt) {
  static const FieldMap empty;
  if (vmt == 0) return empty;
  if (const auto it = field_cache_.find(vmt); it != field_cache_.end()) return *it->second;
  std::shared_ptr<const FieldMap> map = run_ ? shared_fields(*run_, vmt) : nullptr;
  if (!map) {
    FieldWalk walk = walk_rtti_fields(*this, vmt);
    map = std::make_shared<const FieldMap>(std::move(walk.map));
    if (run_ && walk.complete) store_fields(*run_, vmt, map);
  }
  return *field_cache_.emplace(vmt, std::move(map)).first->second;
}

}  // namespace detail

FieldMap parse_rtti_fields(detail::ProcessReader& reader, Address vmt) {
  return detail::walk_rtti_fields(reader, vmt).map;
}

}  // namespace zorvane::vcl
