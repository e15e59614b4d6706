#pragma once
// A simulated desktop that counts the memory calls made of it and can bend
// them: a hook run before each read (outside the desktop's lock, so it may
// call back in) and a switch that reports successful reads as shorter. For
// tests and benchmarks of the memory reader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sim/desktop.hpp"

namespace platform::sim {

class InstrumentedDesktop : public Desktop {
 public:
  // Given the address and size of a read about to happen.
  std::function<void(Address, std::uint64_t)> before_read;
  // Given a read that succeeded: the count to report instead, or none.
  std::function<std::optional<std::uint64_t>(Address, std::uint64_t)> shorten_read;

  std::uint64_t read_calls() const { return read_calls_.load(); }
  std::uint64_t bytes_read() const { return bytes_read_.load(); }
  std::uint64_t query_calls() const { return query_calls_.load(); }
  void reset_counters() {
    read_calls_ = 0;
    bytes_read_ = 0;
    query_calls_ = 0;
  }

  Bool read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                           std::uint64_t* bytes_read) override {
    ++read_calls_;
    if (before_read) before_read(address, size);
    const Bool ok = Desktop::read_process_memory(process, address, buffer, size, bytes_read);
    if (ok != 0) bytes_read_ += size;
    if (ok != 0 && shorten_read && bytes_read != nullptr) {
      if (const auto n = shorten_read(address, size)) *bytes_read = *n;
    }
    return ok;
  }

  std::uint64_t virtual_query_ex(Handle process, Address address, MemoryBasicInformation* info) override {
    ++query_calls_;
    return Desktop::virtual_query_ex(process, address, info);
  }

 private:
  std::atomic<std::uint64_t> read_calls_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::atomic<std::uint64_t> query_calls_{0};
};

}  // namespace platform::sim
