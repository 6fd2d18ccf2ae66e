#pragma once

#include <optional>
#include <string>
#include <string_view>

// A store name as one word of one line of a file of the program's own (a journal): names may hold
// any byte but "/" and NUL, so spaces, control characters, DEL and "%" are written as %XX.
namespace tessaly::store {

std::string NameWord(std::string_view name);
// The name a word stands for; nothing for a word that NameWord never writes (a "%" not followed
// by two upper-case hexadecimal digits, or a byte that it would have written as %XX).
std::optional<std::string> NameOfWord(std::string_view word);

}  // namespace tessaly::store
