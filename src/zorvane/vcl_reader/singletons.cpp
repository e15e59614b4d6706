#include "zorvane/vcl_reader/singletons.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "zorvane/vcl_reader/class_layouts.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"

namespace zorvane::vcl {
namespace {

using CacheKey = std::pair<platform::Pid, std::string>;

// Plain, not re-entrant: each access below is one lookup, one
// compare-and-remove or one store.
std::mutex singleton_cache_lock;
std::map<CacheKey, Address>& singleton_cache() {
  static std::map<CacheKey, Address> cache;
  return cache;
}

Address cache_lookup(const CacheKey& key) {
  std::lock_guard lock(singleton_cache_lock);
  const auto it = singleton_cache().find(key);
  return it == singleton_cache().end() ? 0 : it->second;
}

// Removes the key only while it still maps to the address that failed, so an
// address another search stored meanwhile survives.
void cache_remove_if(const CacheKey& key, Address stale) {
  std::lock_guard lock(singleton_cache_lock);
  const auto it = singleton_cache().find(key);
  if (it != singleton_cache().end() && it->second == stale) singleton_cache().erase(it);
}

void cache_store(const CacheKey& key, Address address) {
  std::lock_guard lock(singleton_cache_lock);
  singleton_cache()[key] = address;
}

std::uint64_t u64_at(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::int32_t i32_at(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool is_object_of_class(detail::ProcessReader& reader, Address candidate, std::string_view target_class) {
  if (candidate <= detail::MIN_CANDIDATE) return false;
  const Address vmt = reader.read_ptr(candidate);
  if (vmt < detail::MIN_CLASS_POINTER || vmt > detail::MAX_CLASS_POINTER) return false;
  const auto name = reader.class_name(vmt);
  return name && *name == target_class;
}

// The 12-byte container header at `at`: item array pointer and count, when
// both are within the limits.
std::optional<std::pair<Address, std::int32_t>> read_container_header(detail::ProcessReader& reader, Address at) {
  const auto raw = reader.read_bytes(at, 12);
  if (!raw || raw->size() != 12) return std::nullopt;
  const Address items = u64_at(raw->data());
  const std::int32_t count = i32_at(raw->data() + 8);
  if (count <= 0 || count > detail::MAX_CONTAINER_ITEMS || items < detail::MIN_READ_ADDRESS) return std::nullopt;
  return std::pair{items, count};
}

}  // namespace

namespace detail {

Address find_global_singleton(ProcessReader& reader, std::span<const Address> known_globals,
                              std::string_view target_class) {
  const CacheKey key{reader.pid(), std::string(target_class)};

  if (const Address cached = cache_lookup(key); cached != 0) {
    if (is_object_of_class(reader, cached, target_class)) return cached;
    cache_remove_if(key, cached);
  }

  for (const Address global : known_globals) {
    const Address candidate = reader.read_ptr(global);
    if (is_object_of_class(reader, candidate, target_class)) {
      cache_store(key, candidate);
      return candidate;
    }
  }

  for (const ScanRange& range : SCAN_RANGES) {
    for (const ImageRegion& region : reader.query_writable_image_regions(range.min_addr, range.max_addr)) {
      // Regions are at most 32 MiB; one above the largest single read is
      // refused here and skipped.
      const auto chunk = reader.read_bytes(region.base, static_cast<std::int64_t>(region.size));
      if (!chunk || chunk->empty()) continue;
      // Every whole word, the last one included.
      for (std::size_t offset = 0; offset + SCAN_STEP <= chunk->size(); offset += SCAN_STEP) {
        const std::uint64_t value = u64_at(chunk->data() + offset);
        if (value > SCAN_CANDIDATE_ABOVE && value < SCAN_CANDIDATE_BELOW &&
            is_object_of_class(reader, value, target_class)) {
          cache_store(key, value);
          return value;
        }
      }
    }
  }
  return 0;
}

std::optional<Address> cached_singleton(platform::Pid pid, const std::string& class_name) {
  std::lock_guard lock(singleton_cache_lock);
  const auto it = singleton_cache().find({pid, class_name});
  if (it == singleton_cache().end()) return std::nullopt;
  return it->second;
}

void store_singleton(platform::Pid pid, const std::string& class_name, Address address) {
  cache_store({pid, class_name}, address);
}

void clear_singleton_addresses() {
  std::lock_guard lock(singleton_cache_lock);
  singleton_cache().clear();
}

void clear_singleton_cache() {
  clear_singleton_addresses();
  clear_layout_cache();
}

}  // namespace detail

Address find_routing_manager(detail::ProcessReader& reader) {
  return detail::find_global_singleton(reader, detail::KNOWN_ROUTING_MANAGER_GLOBALS, delphi::TRoteamentoManager);
}

Address find_screen(detail::ProcessReader& reader) {
  return detail::find_global_singleton(reader, detail::KNOWN_SCREEN_GLOBALS, delphi::TScreen);
}

std::vector<std::uint64_t> _read_tlist_ptrs(detail::ProcessReader& reader, Address list_obj) {
  std::vector<std::uint64_t> items;
  if (list_obj == 0) return items;
  // TList: +8 item array pointer, +16 count (i32).
  const auto header = read_container_header(reader, detail::offset_address(list_obj, 8));
  if (!header) return items;
  const auto [array, count] = *header;
  const auto arr = reader.read_bytes(array, static_cast<std::int64_t>(count) * 8);
  if (!arr || arr->size() != static_cast<std::size_t>(count) * 8) return items;
  items.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) items.push_back(u64_at(arr->data() + 8 * i));
  return items;
}

ListMapEntries _read_listmap_entries(detail::ProcessReader& reader, Address listmap_obj, std::int64_t entry_size) {
  if (listmap_obj == 0) return {};
  // List map: +8 values list; values list: +8 entry array, +16 count (i32).
  const Address values_list = reader.read_ptr(detail::offset_address(listmap_obj, 8));
  if (values_list == 0) return {};
  const auto header = read_container_header(reader, detail::offset_address(values_list, 8));
  if (!header) return {};
  const auto [array, count] = *header;
  // Checked before multiplying, so a huge entry size cannot overflow the total.
  if (entry_size <= 0 || entry_size > detail::MAX_READ_BYTES / count) return {};
  const std::int64_t total = entry_size * count;
  auto arr = reader.read_bytes(array, total);
  if (!arr || arr->size() != static_cast<std::size_t>(total)) return {};
  return ListMapEntries(std::move(*arr), static_cast<std::size_t>(entry_size));
}

}  // namespace zorvane::vcl
