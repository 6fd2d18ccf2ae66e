/*
 * Turns a name into a word without blanks or control characters, and back. The reader accepts only
 * the spelling that the writer gives, so each name has exactly one word.
 */
#include "store/internal/name_word.h"

namespace tessaly::store {
namespace {

bool Escaped(unsigned char byte) {
    // The byte must be unsigned: as a negative char, 0x80 and above would pass for control
    // characters.
    return byte <= 0x20 || byte == '%' || byte == 0x7F;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string NameWord(std::string_view name) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string word;
    word.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (Escaped(byte)) {
            word += '%';
            word += digits[byte >> 4];
            word += digits[byte & 0xF];
        } else {
            word += c;
        }
    }
    return word;
}

std::optional<std::string> NameOfWord(std::string_view word) {
    std::string name;
    name.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            if (Escaped(static_cast<unsigned char>(word[i]))) {
                return std::nullopt;
            }
            name += word[i];
            continue;
        }
        // Both digits must be there: "%2" stops here (0 + 2 >= 2), "%20" goes on.
        if (i + 2 >= word.size()) {
            return std::nullopt;
        }
        const int high = HexValue(word[i + 1]);
        const int low = HexValue(word[i + 2]);
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // "%41" is refused, since "A" is written plainly; so is "%7f", for its small letter.
        if (high < 0 || low < 0 || !Escaped(byte)) {
            return std::nullopt;
        }
        name += static_cast<char>(byte);
        i += 2;
    }
    return name;
}

}  // namespace tessaly::store
