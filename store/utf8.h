#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 as names and text read from outside come: checked, never trusted.
namespace tessaly::store {

// Length of the valid UTF-8 sequence at the start of the text, with its code point, or 0 when its
// first byte does not begin one (a stray continuation byte, an overlong or cut-off sequence, a
// surrogate, a code point above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, char32_t& codePoint);

}  // namespace tessaly::store
