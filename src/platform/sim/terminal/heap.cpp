#include "platform/sim/terminal/heap.hpp"

#include <stdexcept>
#include <vector>

namespace platform::sim {

Heap::Heap(AddressSpace& memory, Address base, std::uint64_t chunk_size,
           std::function<std::chrono::nanoseconds()> clock, std::chrono::nanoseconds grace)
    : memory_(memory), base_(base), chunk_size_((chunk_size + 0xFFFF) / 0x10000 * 0x10000), clock_(std::move(clock)),
      grace_(grace) {
  if (base % 0x10000 != 0) throw std::invalid_argument("a heap starts on a 64 KiB boundary");
  grow(chunk_size_);
}

void Heap::grow(std::uint64_t at_least) {
  const std::uint64_t size = (std::max(at_least, chunk_size_) + 0xFFFF) / 0x10000 * 0x10000;
  memory_.add_private(base_ + mapped_, size);
  add_free(base_ + mapped_, size);
  mapped_ += size;
}

void Heap::add_free(Address at, std::uint64_t size) {
  // Merged with free neighbours on both sides.
  auto next = free_.lower_bound(at);
  if (next != free_.end() && at + size == next->first) {
    size += next->second;
    free_by_size_.erase({next->second, next->first});
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    const auto prev = std::prev(next);
    if (prev->first + prev->second == at) {
      at = prev->first;
      size += prev->second;
      free_by_size_.erase({prev->second, prev->first});
      free_.erase(prev);
    }
  }
  free_[at] = size;
  free_by_size_.insert({size, at});
}

void Heap::take_free(Address at, std::uint64_t size) {
  const auto it = free_.find(at);
  const std::uint64_t have = it->second;
  free_by_size_.erase({have, at});
  free_.erase(it);
  if (have > size) {
    free_[at + size] = have - size;
    free_by_size_.insert({have - size, at + size});
  }
}

Address Heap::allocate(std::uint64_t size, std::uint64_t align) {
  if (align == 0 || align > GRANULE || (align & (align - 1)) != 0) throw std::invalid_argument("unsupported alignment");
  free_due();
  const std::uint64_t want = std::max<std::uint64_t>(GRANULE, (size + GRANULE - 1) / GRANULE * GRANULE);
  auto fit = free_by_size_.lower_bound({want, 0});
  if (fit == free_by_size_.end()) {
    grow(want);
    fit = free_by_size_.lower_bound({want, 0});
  }
  const Address at = fit->second;
  take_free(at, want);
  used_[at] = want;
  in_use_ += want;
  // Zeroed when freed; the first use of a chunk is zero already.
  return at;
}

void Heap::release(Address block) {
  const auto it = used_.find(block);
  if (it == used_.end() || retired_set_.contains(block)) return;
  in_use_ -= it->second;
  retired_bytes_ += it->second;
  retired_set_.insert(block);
  const auto now = clock_ ? clock_() : std::chrono::nanoseconds::min();
  retired_.emplace_back(clock_ ? now + grace_ : now, block);
  if (!clock_) free_due();
}

void Heap::free_due() {
  const auto now = clock_ ? clock_() : std::chrono::nanoseconds::max();
  while (!retired_.empty() && retired_.front().first <= now) {
    const Address block = retired_.front().second;
    retired_.pop_front();
    free_block(block);
  }
}

void Heap::free_block(Address at) {
  const auto it = used_.find(at);
  const std::uint64_t size = it->second;
  used_.erase(it);
  retired_set_.erase(at);
  retired_bytes_ -= size;
  static const std::vector<std::uint8_t> zeros(0x10000, 0);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(size - done, zeros.size());
    memory_.write(at + done, std::span<const std::uint8_t>(zeros.data(), n));
    done += n;
  }
  add_free(at, size);
}

}  // namespace platform::sim
