# Writes the white-space and case-folding tables of zorvane::text from the
# Unicode Character Database. Run as a script at build time:
#   cmake -DUCD_DIR=<folder> -DOUTPUT=<file.cpp> -P GenerateUnicodeTables.cmake
# A CMake script rather than Python so the core also cross-builds with mingw
# on machines that have nothing but CMake and a compiler.

foreach(required UCD_DIR OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "GenerateUnicodeTables.cmake needs -D${required}=...")
  endif()
endforeach()

set(unicode_data "${UCD_DIR}/UnicodeData.txt")
set(case_folding "${UCD_DIR}/CaseFolding.txt")
foreach(file "${unicode_data}" "${case_folding}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing (Debian package unicode-data)")
  endif()
endforeach()

# White space as Python's str.isspace() has it: general category Zs, or
# bidirectional class WS, B or S. No white-space character lies in a
# First/Last range of UnicodeData.txt, so single entries are enough.
file(STRINGS "${unicode_data}" space_lines
     REGEX "^[0-9A-F]+;[^;]*;(Zs;|[^;]*;[^;]*;(WS|B|S);)")
set(space_items "")
set(space_count 0)
foreach(line IN LISTS space_lines)
  string(REGEX MATCH "^[0-9A-F]+" code "${line}")
  string(APPEND space_items "    0x${code},\n")
  math(EXPR space_count "${space_count} + 1")
endforeach()

# Full case folding: statuses C (common) and F (full). A code point has at
# most one of them, and F maps to at most three code points.
file(STRINGS "${case_folding}" fold_lines REGEX "^[0-9A-F]+; [CF]; ")
set(fold_items "")
set(fold_count 0)
foreach(line IN LISTS fold_lines)
  if(NOT line MATCHES "^([0-9A-F]+); [CF]; ([0-9A-F ]+);")
    message(FATAL_ERROR "Unexpected CaseFolding.txt line: ${line}")
  endif()
  set(code "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" mapping)
  string(REPLACE " " ";" mapping "${mapping}")
  list(LENGTH mapping mapping_length)
  if(mapping_length GREATER 3)
    message(FATAL_ERROR "Case folding of ${code} is longer than three code points")
  endif()
  set(targets "")
  foreach(target IN LISTS mapping)
    string(APPEND targets "0x${target}, ")
  endforeach()
  string(APPEND fold_items "    {0x${code}, ${mapping_length}, {${targets}}},\n")
  math(EXPR fold_count "${fold_count} + 1")
endforeach()

if(space_count EQUAL 0 OR fold_count EQUAL 0)
  message(FATAL_ERROR "No Unicode table entries read from ${UCD_DIR}")
endif()

set(content "// Generated at build time from ${unicode_data} and
// ${case_folding} by GenerateUnicodeTables.cmake. Do not edit.

#include <algorithm>

#include \"zorvane/support/unicode_tables.hpp\"

namespace zorvane::text::detail {
namespace {

constexpr char32_t kWhiteSpace[${space_count}] = {
${space_items}};

constexpr CaseFolding kCaseFolding[${fold_count}] = {
${fold_items}};

// Lookups are binary searches.
static_assert(std::ranges::is_sorted(kWhiteSpace));
static_assert(std::ranges::is_sorted(kCaseFolding, {}, &CaseFolding::code));

}  // namespace

const std::span<const char32_t> WHITE_SPACE{kWhiteSpace};
const std::span<const CaseFolding> CASE_FOLDING{kCaseFolding};

}  // namespace zorvane::text::detail
")

file(WRITE "${OUTPUT}" "${content}")
