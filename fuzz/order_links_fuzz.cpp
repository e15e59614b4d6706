// Any bytes as order_links.json. Loading either refuses them with a value
// error (the JSON reader's own message for bytes that are no JSON, one of
// the links file's Portuguese messages otherwise) and writes nothing, or
// gives links that save back to ASCII bytes loading to equal links, which
// the writer then reproduces byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "zorvane/order_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto file = scratch / "order_links.json";
  fuzz::write_file(file, bytes);
  const auto before = fuzz::files_under(scratch.path());

  std::vector<zorvane::OrderLink> links;
  try {
    links = zorvane::load_order_links(file);
  } catch (const std::exception& e) {
    fuzz::require_file_refusal(e, bytes, {"Arquivo de vínculos de ordens inválido", "Vínculo de ordem inválido no item "},
                               "order links load");
    fuzz::require_same_files(before, scratch.path(), "a refused links file was changed or files were written");
    return 0;
  }
  fuzz::require_same_files(before, scratch.path(), "loading the links wrote something");

  const auto saved = scratch / "saved" / "order_links.json";
  try {
    zorvane::save_order_links(saved, links);
  } catch (const std::exception& e) {
    fuzz::fail("links that loaded cannot be saved", e.what());
  }
  const std::string written = fuzz::read_file(saved);
  for (const char c : written) fuzz::require(static_cast<unsigned char>(c) < 0x80, "the links file holds non-ASCII", written);
  std::vector<zorvane::OrderLink> reloaded;
  try {
    reloaded = zorvane::load_order_links(saved);
  } catch (const std::exception& e) {
    fuzz::fail("the saved links do not load", std::string(e.what()) + "\n" + written);
  }
  fuzz::require(reloaded == links, "the saved links load to other links", written);
  zorvane::save_order_links(saved, reloaded);
  fuzz::require(fuzz::read_file(saved) == written, "saving the reloaded links gives other bytes", written);
  return 0;
}
