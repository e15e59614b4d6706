#pragma once
// The terminal's two singleton objects (routing manager, screen) and its two
// containers (TList, list map). The singleton cache outlives one operation
// (as do the shared class layouts, class_layouts.hpp): process-wide, keyed
// by (pid, class name), under one plain lock held for a single lookup,
// removal or store, never across a memory read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl {

namespace detail {
// The global variables that hold the singletons in the two supported terminal
// builds, tried in this order.
inline constexpr std::array<Address, 2> KNOWN_ROUTING_MANAGER_GLOBALS{0x8423B10, 0x821F8B8};
inline constexpr std::array<Address, 2> KNOWN_SCREEN_GLOBALS{0x8318958, 0x8114958};

struct ScanRange {
  Address min_addr;
  Address max_addr;
};
// Writable image memory scanned when no known global holds the object; the
// second range contains the first and is scanned after it.
inline constexpr std::array<ScanRange, 2> SCAN_RANGES{{{0x7D00000, 0x8800000}, {0x400000, 0x20000000}}};
inline constexpr std::uint64_t SCAN_STEP = 8;
// A scanned word is a candidate only strictly between these bounds.
inline constexpr std::uint64_t SCAN_CANDIDATE_ABOVE = 0x1000000;
inline constexpr std::uint64_t SCAN_CANDIDATE_BELOW = 0x7FFFFFFFFFFF;
// A candidate object address must be above this.
inline constexpr Address MIN_CANDIDATE = 0x10000;
// The class pointer of a candidate must lie in this range, both ends included.
inline constexpr Address MIN_CLASS_POINTER = 0x400000;
inline constexpr Address MAX_CLASS_POINTER = 0x20000000;

// Container limits: counts read from the terminal outside 1..MAX_ITEMS mean
// an unreadable container.
inline constexpr std::int32_t MAX_CONTAINER_ITEMS = 10000;

// The address of an object of class target_class, or 0: the cache, then the
// known globals in order, then the scan.
Address find_global_singleton(ProcessReader& reader, std::span<const Address> known_globals,
                              std::string_view target_class);

// Test access to the process-wide cache.
std::optional<Address> cached_singleton(platform::Pid pid, const std::string& class_name);
void store_singleton(platform::Pid pid, const std::string& class_name, Address address);
// Forgets every singleton address and every shared class layout: what a test
// needs when it builds a new simulated terminal under a pid and creation
// time that an earlier one had, which no real terminal run does.
void clear_singleton_cache();
// Forgets the singleton addresses alone, keeping the class layouts.
void clear_singleton_addresses();
}  // namespace detail

// Address of the terminal's TRoteamentoManager object, or 0.
Address find_routing_manager(detail::ProcessReader& reader);
// Address of the terminal's TScreen object, or 0.
Address find_screen(detail::ProcessReader& reader);

// A TList's item values in list order; empty on any failure.
std::vector<std::uint64_t> _read_tlist_ptrs(detail::ProcessReader& reader, Address list_obj);

// The raw entries of a list map, entry_size bytes each, in storage order.
class ListMapEntries {
 public:
  ListMapEntries() = default;
  ListMapEntries(std::vector<std::uint8_t> bytes, std::size_t entry_size)
      : bytes_(std::move(bytes)), entry_size_(entry_size) {}
  std::size_t size() const noexcept { return entry_size_ == 0 ? 0 : bytes_.size() / entry_size_; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t entry_size() const noexcept { return entry_size_; }
  std::span<const std::uint8_t> operator[](std::size_t i) const {
    return std::span<const std::uint8_t>(bytes_).subspan(i * entry_size_, entry_size_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t entry_size_ = 0;
};

// Empty on any failure, an entry_size of 0 or less and a total above the
// largest single read included.
ListMapEntries _read_listmap_entries(detail::ProcessReader& reader, Address listmap_obj, std::int64_t entry_size);

}  // namespace zorvane::vcl
