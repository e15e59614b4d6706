#pragma once
// UTF-16 as the Windows functions hand it over, to and from our UTF-8 text.

#include <string>
#include <string_view>

namespace zorvane::utf16 {

// Each unpaired surrogate becomes U+FFFD; NUL units stay in the text.
std::string to_utf8(std::u16string_view text);

// The text of a Windows buffer: the units up to the first NUL (all of them
// when there is none).
std::string buffer_to_utf8(const char16_t* buffer, std::size_t capacity);

// Valid UTF-8 to UTF-16; invalid input throws ValueError.
std::u16string from_utf8(std::string_view text);

}  // namespace zorvane::utf16
