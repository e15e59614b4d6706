#pragma once
// Confirms that the object behind a terminal's first chart window is of the
// class the memory reader expects, joining the window list and the object
// memory through the window's "Delphi…" property. Changes nothing.

#include <string>

#include "zorvane/discovery.hpp"

namespace zorvane::vcl {

// "Read the Delphi class name without modifying Profit memory or controls."
// Returns "TKoTMDIForm". Throws what enumerate_controls and opening the
// process throw, and RuntimeError "Formulário de gráfico não encontrado",
// "Identidade do objeto Delphi ambígua" or "Classe Delphi inesperada".
std::string inspect_form_class(const Instance& instance);

}  // namespace zorvane::vcl
