#include "platform/sim/desktop/address_space.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

bool readable(const Region& r) {
  if (r.state != win::MEM_COMMIT) return false;
  const std::uint32_t p = r.protect & 0xFF;
  return p != win::PAGE_NOACCESS && p != 0 && (r.protect & win::PAGE_GUARD) == 0;
}

}  // namespace

Region& AddressSpace::add_region(Address base, std::uint64_t size, std::uint32_t state, std::uint32_t type,
                                 std::uint32_t protect) {
  if (size == 0 || base + size < base || base + size > USER_END) throw std::invalid_argument("bad region");
  auto next = regions_.lower_bound(base);
  if (next != regions_.end() && next->first < base + size) throw std::invalid_argument("regions overlap");
  if (next != regions_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) throw std::invalid_argument("regions overlap");
  }
  Region r{base, size, state, type, protect, {}};
  if (state == win::MEM_COMMIT) {
    if (backing_) {
      r.backed = backing_(base, size);
      if (r.backed == nullptr) throw std::length_error("region backing refused");
    } else {
      r.bytes.assign(size, 0);
    }
  }
  return regions_.emplace(base, std::move(r)).first->second;
}

Region& AddressSpace::add_private(Address base, std::uint64_t size) {
  return add_region(base, size, win::MEM_COMMIT, win::MEM_PRIVATE, win::PAGE_READWRITE);
}

void AddressSpace::remove_region(Address base) { regions_.erase(base); }

const Region* AddressSpace::find(Address address) const {
  auto it = regions_.upper_bound(address);
  if (it == regions_.begin()) return nullptr;
  --it;
  const Region& r = it->second;
  return address - r.base < r.size ? &r : nullptr;
}

Region* AddressSpace::find(Address address) {
  return const_cast<Region*>(static_cast<const AddressSpace*>(this)->find(address));
}

void AddressSpace::write(Address address, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    Region* r = find(address + done);
    if (r == nullptr || r->state != win::MEM_COMMIT) throw std::out_of_range("write to unmapped memory");
    const std::uint64_t offset = address + done - r->base;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r->size - offset, data.size() - done));
    std::memcpy(r->data() + offset, data.data() + done, n);
    done += n;
  }
}

void AddressSpace::write_u64(Address address, std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(address, b);
}

void AddressSpace::write_u32(Address address, std::uint32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(address, b);
}

bool AddressSpace::read(Address address, std::span<std::uint8_t> out) const {
  if (address + out.size() < address) return false;
  // Check the whole range first: a failed read copies nothing.
  std::size_t done = 0;
  while (done < out.size()) {
    const Region* r = find(address + done);
    if (r == nullptr || !readable(*r)) return false;
    done += static_cast<std::size_t>(std::min<std::uint64_t>(r->base + r->size - (address + done), out.size() - done));
  }
  done = 0;
  while (done < out.size()) {
    const Region* r = find(address + done);
    const std::uint64_t offset = address + done - r->base;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r->size - offset, out.size() - done));
    std::memcpy(out.data() + done, r->data() + offset, n);
    done += n;
  }
  return true;
}

std::optional<MemoryBasicInformation> AddressSpace::query(Address address) const {
  if (address >= USER_END) return std::nullopt;
  MemoryBasicInformation info;
  if (const Region* r = find(address)) {
    info.base_address = r->base;
    info.allocation_base = r->base;
    info.allocation_protect = r->protect;
    info.region_size = r->size;
    info.state = r->state;
    info.protect = r->state == win::MEM_COMMIT ? r->protect : 0;
    info.type = r->type;
    return info;
  }
  // A free gap from the end of the region below to the next region.
  Address gap_start = 0;
  auto next = regions_.upper_bound(address);
  if (next != regions_.begin()) {
    auto prev = std::prev(next);
    gap_start = prev->first + prev->second.size;
  }
  const Address gap_end = next == regions_.end() ? USER_END : next->first;
  info.base_address = gap_start;
  info.region_size = gap_end - info.base_address;
  info.state = win::MEM_FREE;
  info.protect = win::PAGE_NOACCESS;
  return info;
}

}  // namespace platform::sim
