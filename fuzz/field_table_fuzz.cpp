// Any bytes as a field table: the decoder must stay inside them and give at
// most 4096 + 8192 entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zorvane/vcl_reader/rtti.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = zorvane::vcl::parse_field_table_bytes(std::span(data, size));
  if (entries.size() > 4096 + 8192) std::abort();
  for (const auto& e : entries) {
    if (e.name.size() > 255) std::abort();
    for (char c : e.name) {
      if (static_cast<unsigned char>(c) > 0x7F) std::abort();
    }
  }
  return 0;
}
