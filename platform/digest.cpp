/*
 * Names the digest algorithms in three spellings, gives their sizes and writes digest bytes as
 * hex. The switches share SHA-256 as the answer for a value outside the enumeration, so key,
 * title, tag and size still agree with each other.
 */
#include "platform/digest.h"

namespace tessaly::platform {

std::string_view AlgorithmKey(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return "sha256";
        case DigestAlgorithm::Sha1:
            return "sha1";
        case DigestAlgorithm::Md5:
            return "md5";
    }
    return "sha256";
}

// Inverts AlgorithmKey by trying each algorithm, so the spellings live in one place. The match is
// exact: "SHA256" or "sha-256" gives nothing. A new algorithm has to be added to this list as well
// as to the switches.
std::optional<DigestAlgorithm> AlgorithmOfKey(std::string_view key) {
    for (auto algorithm : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1, DigestAlgorithm::Md5}) {
        if (key == AlgorithmKey(algorithm)) {
            return algorithm;
        }
    }
    return std::nullopt;
}

std::string_view AlgorithmTitle(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return "SHA-256";
        case DigestAlgorithm::Sha1:
            return "SHA-1";
        case DigestAlgorithm::Md5:
            return "MD5";
    }
    return "SHA-256";
}

std::string_view AlgorithmTag(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return "SHA256";
        case DigestAlgorithm::Sha1:
            return "SHA1";
        case DigestAlgorithm::Md5:
            return "MD5";
    }
    return "SHA256";
}

// Counts raw bytes; the text from HexOf is twice as long, 64 digits for SHA-256.
std::size_t DigestBytes(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return 32;
        case DigestAlgorithm::Sha1:
            return 20;
        case DigestAlgorithm::Md5:
            return 16;
    }
    return 32;
}

std::string HexOf(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High half first: 0xA7 gives "a", then "7". Small bytes keep their leading zero.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace tessaly::platform
