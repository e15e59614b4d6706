// Any bytes as config.json. Loading either refuses them with a value error
// (the JSON reader's own message for bytes that are no JSON, one of the
// plan's Portuguese messages otherwise) and writes nothing, or gives a plan
// that saves back to bytes loading to the same plan, which the writer then
// reproduces byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "zorvane/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto file = scratch / "config.json";
  fuzz::write_file(file, bytes);
  const auto before = fuzz::files_under(scratch.path());

  zorvane::json::Value plan;
  try {
    plan = zorvane::config::load(file);
  } catch (const std::exception& e) {
    fuzz::require_file_refusal(e, bytes,
                               {"Formato de configuração desconhecido", "Cada instância precisa de um apelido único",
                                "Vínculos de Master inválidos na configuração", "Papel inválido para ",
                                "Multiplicador inválido para ", "Master '", "Escolha de qual Master a conta ",
                                "Perfil inválido na configuração", "Apelido inválido na configuração",
                                "Papéis inválidos na configuração", "Multiplicadores inválidos na configuração"},
                               "config load");
    fuzz::require_same_files(before, scratch.path(), "a refused config.json was changed or files were written");
    return 0;
  }
  fuzz::require_same_files(before, scratch.path(), "loading config.json wrote something");

  const auto saved = scratch / "saved" / "config.json";
  try {
    zorvane::config::save(plan, saved);
  } catch (const std::exception& e) {
    fuzz::fail("a plan that loaded cannot be saved", e.what());
  }
  const std::string written = fuzz::read_file(saved);
  zorvane::json::Value reloaded;
  try {
    reloaded = zorvane::config::load(saved);
  } catch (const std::exception& e) {
    fuzz::fail("the saved plan does not load", std::string(e.what()) + "\n" + written);
  }
  fuzz::require(reloaded == plan, "the saved plan loads to another plan", written);
  zorvane::config::save(reloaded, saved);
  fuzz::require(fuzz::read_file(saved) == written, "saving the reloaded plan gives other bytes", written);
  return 0;
}
