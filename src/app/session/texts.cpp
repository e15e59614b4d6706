// The program's texts as a user reads them: terminals named as their cards,
// JSON reading failures in Portuguese, numbers written the Portuguese way.

#include "app/session/texts.hpp"

#include <regex>

#include "app/session/session.hpp"
#include "zorvane/support/text.hpp"

namespace app::session {

std::string terminal_name(const TerminalCard& card) {
  std::string name = zorvane::text::trim(card.alias);
  if (name.empty()) name = "Profit " + std::to_string(card.number);
  return name + " (PID " + std::to_string(card.pid) + ")";
}

std::string CopySession::name_terminals(const std::string& message) const {
  static const std::regex pid_mention("(Profit |conta )PID ([0-9]{1,10})");
  std::string out;
  auto last = message.cbegin();
  for (std::sregex_iterator it(message.begin(), message.end(), pid_mention), end; it != end; ++it) {
    const std::smatch& match = *it;
    out.append(last, match[0].first);
    const auto card = cards_state.find(static_cast<platform::Pid>(std::stoull(match[2].str())));
    if (card == cards_state.end()) {
      out += match[0].str();
    } else {
      out += (match[1].str() == "conta " ? "conta " : "") + terminal_name(card->second);
    }
    last = match[0].second;
  }
  out.append(last, message.cend());
  return out;
}

std::string CopySession::user_message(const std::string& message) const {
  return portuguese_parse_errors(name_terminals(message));
}

std::string portuguese_parse_errors(const std::string& message) {
  // The reader's failures as the core words them (json_text.cpp), each to
  // the end of its line: the rest of that line is the parser's own detail,
  // the lines after it are the caller's.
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
    return found.prefix().str() + found.format(form.text) + found.suffix().str();
  }
  return message;
}

std::string portuguese_numbers(const std::string& text) {
  // Times keep their two places behind a comma; a price loses a ".0" the
  // engine's texts always write, and any other fraction takes a comma.
  static const std::regex time(R"((\d+)\.(\d+)( ?ms\b))");
  static const std::regex whole_price(R"((@ |para )(-?\d+)\.0(?!\d))");
  static const std::regex price(R"((@ |para )(-?\d+)\.(\d+))");
  std::string out = std::regex_replace(text, time, "$1,$2$3");
  out = std::regex_replace(out, whole_price, "$1$2");
  return std::regex_replace(out, price, "$1$2,$3");
}

}  // namespace app::session
