#include "ui_web/page_text.hpp"

#include <regex>

namespace ui_web {

std::string portuguese_parse_errors(const std::string& message) {
  // The reader's failures as the core words them (json_text.cpp), each to
  // the end of the message: the rest is the parser's own detail.
  static const struct {
    std::regex pattern;
    const char* text;
  } forms[] = {
      {std::regex(R"(\[json\.exception\.parse_error\.\d+\] parse error at line (\d+), column (\d+):.*)"),
       "JSON inválido na linha $1, coluna $2."},
      {std::regex(R"(\[json\.exception\.parse_error\.\d+\] parse error at byte (\d+):.*)"),
       "JSON inválido no byte $1."},
      {std::regex(R"(\[json\.exception\.[a-z_]+\.\d+\] .*)"), "JSON inválido."},
      {std::regex(R"(Unexpected UTF-8 BOM.*)"), "JSON inválido: o texto começa com uma marca BOM (linha 1, coluna 1)."},
      {std::regex(R"('utf-8' codec can't decode byte (0x[0-9a-f]{2}) in position (\d+).*)"),
       "Texto que não é UTF-8 válido: byte $1 na posição $2."},
      {std::regex(R"(Extra data: NUL byte at position (\d+).*)"),
       "JSON inválido: texto a mais após o fim, a partir da posição $1."},
  };
  for (const auto& form : forms) {
    std::smatch found;
    if (!std::regex_search(message, found, form.pattern)) continue;
    return found.prefix().str() + found.format(form.text);
  }
  return message;
}

}  // namespace ui_web
