#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

// Message digests of the system's own cryptography: OpenSSL's libcrypto on Linux, CNG on
// Windows. Both use the processor's hash instructions where it has them.
namespace tessaly::platform {

enum class DigestAlgorithm { Sha256, Sha1, Md5 };

// "sha256", "sha1", "md5": the names of the command line's --algorithm.
std::string_view AlgorithmKey(DigestAlgorithm algorithm);
// The algorithm of a key as AlgorithmKey spells it; nothing for any other text.
std::optional<DigestAlgorithm> AlgorithmOfKey(std::string_view key);
// "SHA-256", "SHA-1", "MD5": the names people read.
std::string_view AlgorithmTitle(DigestAlgorithm algorithm);
// "SHA256", "SHA1", "MD5": the tag of a BSD-style checksum line.
std::string_view AlgorithmTag(DigestAlgorithm algorithm);
// Bytes of a digest: 32, 20, 16.
std::size_t DigestBytes(DigestAlgorithm algorithm);

// One digest being computed. Movable, not copyable.
class Digest {
  public:
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    // A fresh digest; an error when the system's library cannot give one.
    static Result<Digest> Begin(DigestAlgorithm algorithm);

    DigestAlgorithm Algorithm() const { return algorithm_; }
    // A digest that goes on from where this one is, this one unchanged.
    Result<Digest> Copy() const;
    // Adds bytes. A failure of the library is kept and reported by Finish.
    void Update(std::span<const std::byte> data);
    // The digest of every byte added, in lower-case hex; the digest cannot be updated after.
    Result<std::string> Finish();

    struct State;

  private:
    Digest(DigestAlgorithm algorithm, std::unique_ptr<State> state);

    DigestAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

// Lower-case hex of bytes.
std::string HexOf(std::span<const unsigned char> bytes);

}  // namespace tessaly::platform
