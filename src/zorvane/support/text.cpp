#include "zorvane/support/text.hpp"

#include "zorvane/support/utf8.hpp"

namespace zorvane::text {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Full case folding of the Latin, Greek and Cyrillic letters the terminal's
// texts use.
void fold(char32_t c, std::u32string& out) {
  if (c >= U'A' && c <= U'Z') return out.push_back(c + 0x20);
  if (c < 0x80) return out.push_back(c);
  if (c == 0xB5) return out.push_back(0x3BC);
  if (c == 0xDF) { out.append(U"ss"); return; }
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return out.push_back(c + 0x20);
  if (c == 0x130) { out.append(U"i\u0307"); return; }
  if (c == 0x149) { out.append(U"\u02BCn"); return; }
  if (c == 0x178) return out.push_back(0xFF);
  if (c == 0x17F) return out.push_back(U's');
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return out.push_back(c % 2 == 0 ? c + 1 : c);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return out.push_back(c % 2 == 1 ? c + 1 : c);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return out.push_back(c + 0x20);
  if (c == 0x3C2) return out.push_back(0x3C3);
  if (c >= 0x410 && c <= 0x42F) return out.push_back(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return out.push_back(c + 0x50);
  out.push_back(c);
}

}  // namespace

std::string trim(std::string_view utf8_text) {
  const std::u32string cps = utf8::decode(utf8_text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_space(cps[begin])) ++begin;
  while (end > begin && is_space(cps[end - 1])) --end;
  return utf8::encode(std::u32string_view(cps).substr(begin, end - begin));
}

std::string casefold(std::string_view utf8_text) {
  std::u32string out;
  for (char32_t c : utf8::decode(utf8_text)) fold(c, out);
  return utf8::encode(out);
}

}  // namespace zorvane::text
