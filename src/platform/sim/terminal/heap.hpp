#pragma once
// The private heap of a simulated terminal process: blocks handed out from
// chunks of committed memory mapped one after the other as the heap grows,
// freed blocks reused (best fit, neighbours merged), so a long run stays
// within the memory its live objects need.
//
// A block the terminal lets go of is retired first: it keeps its bytes for
// a grace period on the virtual clock before it is zeroed and reused, as a
// reader that fetched a pointer to it just before must still find what was
// there (a list's old item array after the list grew). Without a clock a
// retired block is freed at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "platform/sim/desktop/address_space.hpp"
#include "platform/sim/terminal/memory_writer.hpp"

namespace platform::sim {

class Heap final : public BlockAllocator {
 public:
  static constexpr std::uint64_t GRANULE = 16;

  // Maps the first chunk at `base`; later chunks follow it.
  Heap(AddressSpace& memory, Address base, std::uint64_t chunk_size,
       std::function<std::chrono::nanoseconds()> clock = {},
       std::chrono::nanoseconds grace = std::chrono::seconds(2));
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A zeroed block of at least `size` bytes, 16-aligned (align may be 1..16).
  Address allocate(std::uint64_t size, std::uint64_t align = 8) override;
  // Retires a block this heap handed out; anything else is ignored.
  void release(Address block) override;

  Address base() const { return base_; }
  // Bytes of the blocks handed out and not yet retired, retired ones, and
  // committed in chunks; the most ever committed.
  std::uint64_t in_use() const { return in_use_; }
  std::uint64_t retired() const { return retired_bytes_; }
  std::uint64_t mapped() const { return mapped_; }
  std::uint64_t end() const { return base_ + mapped_; }
  std::size_t blocks() const { return used_.size(); }
  // From the base to the end of the highest block handed out.
  std::uint64_t used_extent() const { return used_.empty() ? 0 : used_.rbegin()->first + used_.rbegin()->second - base_; }

 private:
  void grow(std::uint64_t at_least);
  void add_free(Address at, std::uint64_t size);
  void take_free(Address at, std::uint64_t size);
  void free_due();
  void free_block(Address at);

  AddressSpace& memory_;
  Address base_;
  std::uint64_t chunk_size_;
  std::function<std::chrono::nanoseconds()> clock_;
  std::chrono::nanoseconds grace_;
  std::uint64_t mapped_ = 0;
  std::uint64_t in_use_ = 0;
  std::uint64_t retired_bytes_ = 0;
  std::map<Address, std::uint64_t> used_;  // handed out or retired: size
  std::map<Address, std::uint64_t> free_;  // by address: size
  std::set<std::pair<std::uint64_t, Address>> free_by_size_;
  std::deque<std::pair<std::chrono::nanoseconds, Address>> retired_;  // due time, block
  std::set<Address> retired_set_;
};

}  // namespace platform::sim
