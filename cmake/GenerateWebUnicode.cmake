# Writes web_ui/unicode_text.js, the page's white space and full case
# folding, from the same Unicode Character Database files and by the same
# rules as the program's own tables (GenerateUnicodeTables.cmake), so the
# page compares master names exactly as the program does. The page has no
# build step, so the file is kept in the source tree; a test regenerates it
# and compares.
#   cmake -DUCD_DIR=<folder> -DOUTPUT=<file.js> -P GenerateWebUnicode.cmake

foreach(required UCD_DIR OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "GenerateWebUnicode.cmake needs -D${required}=...")
  endif()
endforeach()

set(unicode_data "${UCD_DIR}/UnicodeData.txt")
set(case_folding "${UCD_DIR}/CaseFolding.txt")

# White space as Python's str.isspace() has it: Zs, or bidi class WS, B or S.
file(STRINGS "${unicode_data}" space_lines REGEX "^[0-9A-F]+;[^;]*;(Zs;|[^;]*;[^;]*;(WS|B|S);)")
set(spaces "")
foreach(line IN LISTS space_lines)
  string(REGEX MATCH "^[0-9A-F]+" code "${line}")
  list(APPEND spaces "${code}")
endforeach()
list(JOIN spaces " " spaces)

# Full case folding: statuses C and F. "CODE:MAPPING" with the mapping's
# code points joined by "+", entries separated by blanks, wrapped in lines.
file(STRINGS "${case_folding}" fold_lines REGEX "^[0-9A-F]+; [CF]; ")
set(folds "")
set(line_text "")
foreach(line IN LISTS fold_lines)
  string(REGEX MATCH "^([0-9A-F]+); [CF]; ([0-9A-F ]+);" matched "${line}")
  set(code "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" mapping)
  string(REPLACE " " "+" mapping "${mapping}")
  string(APPEND line_text "${code}:${mapping} ")
  string(LENGTH "${line_text}" length)
  if(length GREATER 100)
    string(STRIP "${line_text}" line_text)
    string(APPEND folds "    '${line_text} ' +\n")
    set(line_text "")
  endif()
endforeach()
string(STRIP "${line_text}" line_text)
string(APPEND folds "    '${line_text}'")

if(spaces STREQUAL "" OR line_text STREQUAL "")
  message(FATAL_ERROR "No Unicode table entries read from ${UCD_DIR}")
endif()

file(WRITE "${OUTPUT}" "/*
 * Generated from the Unicode Character Database (UnicodeData.txt,
 * CaseFolding.txt) by cmake/GenerateWebUnicode.cmake. Do not edit.
 *
 * window.VeltranoText.trim(text): text without leading and trailing white
 *   space (Unicode Zs, or bidirectional class WS, B or S).
 * window.VeltranoText.fold(text): text under full case folding (statuses C
 *   and F), so that \"STRASSE\" and \"Straße\" fold alike.
 */
(function () {
  'use strict';

  var SPACES = '${spaces}';
  var FOLDS =
${folds};

  var space = new Set();
  SPACES.split(' ').forEach(function (hex) { space.add(String.fromCodePoint(parseInt(hex, 16))); });
  var fold = new Map();
  FOLDS.split(' ').forEach(function (entry) {
    var parts = entry.split(':');
    fold.set(String.fromCodePoint(parseInt(parts[0], 16)),
      String.fromCodePoint.apply(null, parts[1].split('+').map(function (hex) { return parseInt(hex, 16); })));
  });

  function trim(text) {
    var chars = Array.from(String(text));
    var start = 0;
    var end = chars.length;
    while (start < end && space.has(chars[start])) start++;
    while (end > start && space.has(chars[end - 1])) end--;
    return chars.slice(start, end).join('');
  }

  function foldText(text) {
    var out = '';
    for (var c of String(text)) out += fold.has(c) ? fold.get(c) : c;
    return out;
  }

  window.VeltranoText = Object.freeze({ trim: trim, fold: foldText });
})();
")

# -DCOMPARE=<file.js>: the test that the kept file is the one these
# database files give.
if(DEFINED COMPARE)
  file(READ "${OUTPUT}" made)
  file(READ "${COMPARE}" kept)
  if(NOT made STREQUAL kept)
    message(FATAL_ERROR "${COMPARE} differs from what ${UCD_DIR} gives; regenerate it with\n"
                        "  cmake -DUCD_DIR=${UCD_DIR} -DOUTPUT=${COMPARE} -P GenerateWebUnicode.cmake")
  endif()
endif()
