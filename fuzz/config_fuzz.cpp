// Any bytes as config.json. Loading either refuses them with a value error
// (the JSON reader's own message for bytes that are no JSON, one of the
// plan's Portuguese messages otherwise) and writes nothing, or gives a plan
// that saves back to bytes loading to the same plan, which the writer then
// reproduces byte for byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "zorvane/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  fuzz::require_round_trip(
      scratch, "config.json", std::string_view(reinterpret_cast<const char*>(data), size),
      [](const fuzz::fs::path& file) { return zorvane::config::load(file); },
      [](const zorvane::json::Value& plan, const fuzz::fs::path& file) { zorvane::config::save(plan, file); },
      {"Formato de configuração desconhecido", "Cada instância precisa de um apelido único",
       "Vínculos de Master inválidos na configuração", "Papel inválido para ", "Multiplicador inválido para ",
       "Master '", "Escolha de qual Master a conta ", "Perfil inválido na configuração",
       "Apelido inválido na configuração", "Papéis inválidos na configuração",
       "Multiplicadores inválidos na configuração"});
  return 0;
}
