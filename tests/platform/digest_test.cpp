/*
 * Checks Digest against known input and hash pairs for three algorithms, then the helpers that
 * turn algorithms and bytes into text. Each digest runs through Begin, any number of Update calls
 * and one Finish, which yields lowercase hex. Every input goes through twice, whole and in pieces,
 * and both runs must give the same hash.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::platform {
namespace {

// The span borrows the characters of text, so the string behind it must outlive the span.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

struct Vector {
    DigestAlgorithm algorithm;
    std::string input;
    const char* hex;
};

// The published vectors (FIPS 180 examples, RFC 1321), the million "a" fed in uneven pieces so a
// digest that loses or repeats bytes between updates shows.
TEST(DigestTest, PublishedVectorsThroughTheInterface) {
    const std::string million(1000000, 'a');
    const Vector vectors[] = {
        {DigestAlgorithm::Sha256, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::Sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::Sha256, million,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::Md5, million, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(std::string(AlgorithmKey(v.algorithm)) + " of " +
                     std::to_string(v.input.size()) + " bytes");
        auto whole = Digest::Begin(v.algorithm);
        ASSERT_TRUE(whole) << whole.error().Message();
        whole.value().Update(Bytes(v.input));
        auto hex = whole.value().Finish();
        ASSERT_TRUE(hex) << hex.error().Message();
        EXPECT_EQ(hex.value(), v.hex);
        // Two hex digits stand for one byte: a SHA-256 of 32 bytes gives 64 characters.
        EXPECT_EQ(hex.value().size(), 2 * DigestBytes(v.algorithm));

        auto pieces = Digest::Begin(v.algorithm);
        ASSERT_TRUE(pieces);
        std::string_view rest = v.input;
        // Sizes run 1, 4, 13, 40 and so on, which keeps the pieces out of step with the digest's
        // 64-byte blocks. "abc" goes in as 1 byte and then 2, the second piece capped by what is
        // left. The empty input skips the loop, so Finish is also tried with no Update before it.
        for (std::size_t size = 1; !rest.empty(); size = size * 3 + 1) {
            const std::size_t take = std::min(size, rest.size());
            pieces.value().Update(Bytes(rest.substr(0, take)));
            rest.remove_prefix(take);
        }
        auto piecesHex = pieces.value().Finish();
        ASSERT_TRUE(piecesHex);
        EXPECT_EQ(piecesHex.value(), v.hex);
    }
}

TEST(DigestTest, AFinishedDigestTakesNoMore) {
    auto digest = Digest::Begin(DigestAlgorithm::Sha256);
    ASSERT_TRUE(digest);
    digest.value().Update(Bytes("abc"));
    ASSERT_TRUE(digest.value().Finish());
    // The test reads no result from this late Update; the refusal has to show in the second
    // Finish.
    digest.value().Update(Bytes("abc"));
    EXPECT_FALSE(digest.value().Finish());
}

TEST(DigestTest, KeysNamesAndTags) {
    for (auto algorithm : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1, DigestAlgorithm::Md5}) {
        EXPECT_EQ(AlgorithmOfKey(AlgorithmKey(algorithm)), algorithm);
    }
    // Key lookup is exact about case: the uppercase form is the tag, not the key, and an unknown
    // key gives nullopt instead of a default.
    EXPECT_EQ(AlgorithmOfKey("SHA256"), std::nullopt);
    EXPECT_EQ(AlgorithmOfKey("sha512"), std::nullopt);
    EXPECT_EQ(AlgorithmTag(DigestAlgorithm::Sha256), "SHA256");
    // 0x00 and 0x0f lose a digit if leading zeros are dropped; 0xa5 and 0xff go wrong if a byte is
    // widened with its sign.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(HexOf(bytes), "000fa5ff");
}

}  // namespace
}  // namespace tessaly::platform
