// Any bytes as order_links.json. Loading either refuses them with a value
// error (the JSON reader's own message for bytes that are no JSON, one of
// the links file's Portuguese messages otherwise) and writes nothing, or
// gives links that save back to ASCII bytes loading to equal links, which
// the writer then reproduces byte for byte.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "zorvane/order_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const auto written = fuzz::require_round_trip(
      scratch, "order_links.json", std::string_view(reinterpret_cast<const char*>(data), size),
      [](const fuzz::fs::path& file) { return zorvane::load_order_links(file); },
      [](const std::vector<zorvane::OrderLink>& links, const fuzz::fs::path& file) {
        zorvane::save_order_links(file, links);
      },
      {"Arquivo de vínculos de ordens inválido", "Vínculo de ordem inválido no item "});
  if (written) {
    for (const char c : *written)
      fuzz::require(static_cast<unsigned char>(c) < 0x80, "the links file holds non-ASCII", *written);
  }
  return 0;
}
