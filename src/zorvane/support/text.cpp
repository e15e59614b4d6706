#include "zorvane/support/text.hpp"

#include <algorithm>

#include "zorvane/support/unicode_tables.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane::text {
namespace {

bool is_white_space(char32_t cp) { return std::ranges::binary_search(detail::WHITE_SPACE, cp); }

std::size_t encoded_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

}  // namespace

std::string trim(std::string_view utf8_text) {
  const std::u32string code_points = utf8::decode(utf8_text);  // also rejects invalid UTF-8
  std::size_t first = 0;
  std::size_t begin = 0;
  while (first < code_points.size() && is_white_space(code_points[first])) begin += encoded_length(code_points[first++]);
  std::size_t last = code_points.size();
  std::size_t end = utf8_text.size();
  while (last > first && is_white_space(code_points[last - 1])) end -= encoded_length(code_points[--last]);
  return std::string(utf8_text.substr(begin, end - begin));
}

std::string casefold(std::string_view utf8_text) {
  std::string out;
  out.reserve(utf8_text.size());
  for (char32_t cp : utf8::decode(utf8_text)) {
    const auto it = std::ranges::lower_bound(detail::CASE_FOLDING, cp, {}, &detail::CaseFolding::code);
    if (it != detail::CASE_FOLDING.end() && it->code == cp) {
      for (unsigned i = 0; i < it->length; ++i) utf8::append(out, it->folded[i]);
    } else {
      utf8::append(out, cp);
    }
  }
  return out;
}

}  // namespace zorvane::text
