#pragma once
// Tables generated at build time from the Unicode Character Database
// (cmake/GenerateUnicodeTables.cmake); used by text::trim and text::casefold.

#include <span>

namespace zorvane::text::detail {

struct CaseFolding {
  char32_t code;
  unsigned char length;  // 1 to 3
  char32_t folded[3];
};

// Sorted code points that Python's str.isspace() accepts.
extern const std::span<const char32_t> WHITE_SPACE;
// Full case folding (statuses C and F), sorted by code.
extern const std::span<const CaseFolding> CASE_FOLDING;

}  // namespace zorvane::text::detail
