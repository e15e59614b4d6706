#pragma once
// The address space of one simulated process: a list of regions with the
// state, type and protection VirtualQueryEx reports. Committed regions hold
// bytes. A read succeeds only when every byte of its range lies in committed,
// readable regions (adjacent regions may be crossed), as ReadProcessMemory
// does; otherwise nothing is copied.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"

namespace platform::sim {

struct Region {
  Address base = 0;
  std::uint64_t size = 0;
  std::uint32_t state = 0;    // MEM_COMMIT or MEM_RESERVE
  std::uint32_t type = 0;     // MEM_IMAGE, MEM_MAPPED or MEM_PRIVATE
  std::uint32_t protect = 0;  // PAGE_*; 0 for reserved regions
  std::vector<std::uint8_t> bytes;  // `size` bytes when committed, unless backed
  std::uint8_t* backed = nullptr;   // the backing's bytes, when it gave them
  std::uint8_t* data() { return backed != nullptr ? backed : bytes.data(); }
  const std::uint8_t* data() const { return backed != nullptr ? backed : bytes.data(); }
};

class AddressSpace {
 public:
  // Highest user-mode address + 1 of a 64-bit process.
  static constexpr Address USER_END = 0x7FFFFFFF0000ull;

  // Where committed regions keep their bytes: zeroed storage of `size`
  // bytes that lives as long as the space. A Windows stand-in terminal gives
  // its own memory at the region's very address, so what the model writes is
  // what another process reads there. None: the space keeps them itself.
  using Backing = std::function<std::uint8_t*(Address base, std::uint64_t size)>;
  AddressSpace() = default;
  explicit AddressSpace(Backing backing) : backing_(std::move(backing)) {}

  // Adds a region; it must not overlap another one. Committed regions start
  // zero-filled. Returns the region for filling.
  Region& add_region(Address base, std::uint64_t size, std::uint32_t state, std::uint32_t type,
                     std::uint32_t protect);
  // Maps a committed private read-write region (a heap block).
  Region& add_private(Address base, std::uint64_t size);
  void remove_region(Address base);

  // Writes bytes into committed regions whatever their protection (the
  // scenario sets memory up); throws std::out_of_range when a byte is
  // unmapped.
  void write(Address address, std::span<const std::uint8_t> data);
  void write_u64(Address address, std::uint64_t value);
  void write_u32(Address address, std::uint32_t value);

  // All or nothing: false when any byte is not committed and readable.
  bool read(Address address, std::span<std::uint8_t> out) const;

  // The region containing the address, or the free gap around it; none
  // beyond the user address range.
  std::optional<MemoryBasicInformation> query(Address address) const;

  const std::map<Address, Region>& regions() const { return regions_; }

 private:
  const Region* find(Address address) const;
  Region* find(Address address);

  Backing backing_;
  std::map<Address, Region> regions_;  // keyed by base
};

}  // namespace platform::sim
