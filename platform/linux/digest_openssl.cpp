/*
 * Computes SHA-256, SHA-1 or MD5 digests piece by piece through OpenSSL's EVP interface. Begin
 * sets up a context, Update feeds it bytes in order, and Finish turns it into text once. Update
 * returns nothing, so its failure is kept in a flag that Finish reports.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <vector>

#include "platform/digest.h"

namespace tessaly::platform {

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    // Set by a failed update and by any call to Finish; from then on Update does nothing and
    // Finish gives an error.
    bool failed = false;

    // Freeing a null context does nothing, so a State whose allocation failed can be destroyed
    // too.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

const EVP_MD* MethodOf(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return EVP_sha256();
        case DigestAlgorithm::Sha1:
            return EVP_sha1();
        case DigestAlgorithm::Md5:
            return EVP_md5();
    }
    return nullptr;
}

// Takes the oldest error off this thread's OpenSSL queue; with an empty queue the text stays "no
// reason given".
Error LibraryError(DigestAlgorithm algorithm) {
    const unsigned long code = ERR_get_error();
    char text[256] = "no reason given";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    return MakeError(std::string(AlgorithmTitle(algorithm)),
                     std::string("the system's cryptography library failed: ") + text);
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm, std::unique_ptr<State> state)
    : algorithm_(algorithm), state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the whole type to delete it.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

Result<Digest> Digest::Begin(DigestAlgorithm algorithm) {
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    const EVP_MD* method = MethodOf(algorithm);
    if (state->context == nullptr || method == nullptr ||
        EVP_DigestInit_ex(state->context, method, nullptr) != 1) {
        return LibraryError(algorithm);
    }
    return Digest(algorithm, std::move(state));
}

Result<Digest> Digest::Copy() const {
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr || EVP_MD_CTX_copy_ex(state->context, state_->context) != 1) {
        return LibraryError(algorithm_);
    }
    // The copy inherits the flag, so it cannot finish successfully where the source could not.
    state->failed = state_->failed;
    return Digest(algorithm_, std::move(state));
}

void Digest::Update(std::span<const std::byte> data) {
    if (state_->failed || data.empty()) {
        return;
    }
    if (EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) {
        state_->failed = true;
    }
}

Result<std::string> Digest::Finish() {
    std::vector<unsigned char> bytes(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->context, bytes.data(), &length) != 1) {
        state_->failed = true;
        return LibraryError(algorithm_);
    }
    state_->failed = true;  // finished: no more updates
    // The buffer has room for the longest digest; SHA-256, for example, sets length to 32, and the
    // unused tail must not reach the text.
    bytes.resize(length);
    return HexOf(bytes);
}

}  // namespace tessaly::platform
