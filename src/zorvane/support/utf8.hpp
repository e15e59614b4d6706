#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), the
// same rules as the decoder that reads our files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::utf8 {

// Byte offset of the first byte that breaks the encoding, or none when the
// whole text is valid.
std::optional<std::size_t> first_invalid_byte(std::string_view text) noexcept;

// The text with each byte that breaks the encoding replaced by U+FFFD, for
// messages that quote bytes from outside.
std::string with_replacements(std::string_view text);

// Decodes valid UTF-8 into code points. Throws ValueError on invalid input.
std::u32string decode(std::string_view text);

// Encodes code points; a surrogate or a value above U+10FFFF throws ValueError.
std::string encode(std::u32string_view code_points);
void append(std::string& out, char32_t code_point);

}  // namespace zorvane::utf8
