#pragma once
// Where the Delphi layout builder puts its bytes. The simulation writes into a
// simulated address space; a Windows test program can implement the same
// interface over its own memory to lay a terminal out there. Nothing here
// depends on the simulated desktop.

#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/win_api.hpp"

namespace platform::sim {

class MemoryWriter {
 public:
  virtual ~MemoryWriter() = default;
  // Every byte of the range must belong to memory the writer owns.
  virtual void write(Address address, std::span<const std::uint8_t> bytes) = 0;
};

// Hands out blocks of memory the writer owns, and takes them back.
class BlockAllocator {
 public:
  virtual ~BlockAllocator() = default;
  // A block of at least `size` bytes, zeroed; throws std::length_error when
  // there is no room.
  virtual Address allocate(std::uint64_t size, std::uint64_t align = 8) = 0;
  // The block is no longer used (it may keep its bytes a while).
  virtual void release(Address block) = 0;
};

// Hands out aligned blocks of [base, base + size) in ascending order and
// never reuses them; throws std::length_error when full.
class Arena final : public BlockAllocator {
 public:
  Arena(Address base, std::uint64_t size) : base_(base), end_(base + size), next_(base) {}
  Address allocate(std::uint64_t size, std::uint64_t align = 8) override {
    const Address at = (next_ + align - 1) / align * align;
    if (at > end_ || size > end_ - at) throw std::length_error("arena full");
    next_ = at + size;
    return at;
  }
  void release(Address) override {}
  Address base() const { return base_; }
  Address end() const { return end_; }
  std::uint64_t used() const { return next_ - base_; }
  std::uint64_t left() const { return end_ - next_; }

 private:
  Address base_;
  Address end_;
  Address next_;
};

}  // namespace platform::sim
