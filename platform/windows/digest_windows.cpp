/*
 * Computes SHA-256, SHA-1 or MD5 digests through Windows CNG. Begin creates a hash object, Update
 * feeds it bytes in order, and Finish turns the result into hex text. Update returns nothing, so a
 * failure there is kept in the shared State and comes out of Finish. Copy forks a running digest,
 * so that both can continue separately from the same prefix.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/digest.h"

namespace tessaly::platform {

struct Digest::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Set by a failed update and also by Finish; either way Update then ignores its data and
    // Finish returns an error.
    bool failed = false;
    NTSTATUS status = 0;

    ~State() {
        if (hash != nullptr) {
            ::BCryptDestroyHash(hash);
        }
    }
};

namespace {

LPCWSTR AlgorithmId(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Sha256:
            return BCRYPT_SHA256_ALGORITHM;
        case DigestAlgorithm::Sha1:
            return BCRYPT_SHA1_ALGORITHM;
        case DigestAlgorithm::Md5:
            return BCRYPT_MD5_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

// The cast to unsigned prints a negative status as its usual eight hex digits, such as 0xc000000d.
Error LibraryError(DigestAlgorithm algorithm, NTSTATUS status) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(status));
    return MakeError(std::string(AlgorithmTitle(algorithm)),
                     std::string("the system's cryptography (CNG) failed with status ") + text);
}

// Warnings and errors have the top bit set and so are negative; informational codes count as
// success.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm, std::unique_ptr<State> state)
    : algorithm_(algorithm), state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs its destructor. A moved-from
// Digest has no state and must not be updated, copied or finished.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

Result<Digest> Digest::Begin(DigestAlgorithm algorithm) {
    // The pseudo-handles of CNG's algorithms need no opening (Windows 10 and later), but Wine and
    // older systems want a provider opened the classic way; it stays open for the process.
    BCRYPT_ALG_HANDLE provider = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&provider, AlgorithmId(algorithm), nullptr, 0);
    if (!Succeeded(status)) {
        return LibraryError(algorithm, status);
    }
    auto state = std::make_unique<State>();
    status = ::BCryptCreateHash(provider, &state->hash, nullptr, 0, nullptr, 0, 0);
    // The hash keeps what it needs of the provider.
    ::BCryptCloseAlgorithmProvider(provider, 0);
    if (!Succeeded(status)) {
        // Keeps the destructor from destroying a handle that was never validly created.
        state->hash = nullptr;
        return LibraryError(algorithm, status);
    }
    return Digest(algorithm, std::move(state));
}

Result<Digest> Digest::Copy() const {
    auto state = std::make_unique<State>();
    const NTSTATUS status = ::BCryptDuplicateHash(state_->hash, &state->hash, nullptr, 0, 0);
    if (!Succeeded(status)) {
        state->hash = nullptr;
        return LibraryError(algorithm_, status);
    }
    // A copy of a failed or finished digest stays unusable too.
    state->failed = state_->failed;
    state->status = state_->status;
    return Digest(algorithm_, std::move(state));
}

void Digest::Update(std::span<const std::byte> data) {
    // BCryptHashData takes a ULONG count: large spans go in pieces.
    constexpr std::size_t kMost = 1U << 30;
    while (!state_->failed && !data.empty()) {
        // A span of 2.5 GiB goes as 1, 1 and 0.5 GiB.
        const std::size_t size = std::min(data.size(), kMost);
        const NTSTATUS status = ::BCryptHashData(
            state_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data())),
            static_cast<ULONG>(size), 0);
        if (!Succeeded(status)) {
            state_->failed = true;
            state_->status = status;
        }
        data = data.subspan(size);
    }
}

Result<std::string> Digest::Finish() {
    if (state_->failed) {
        return LibraryError(algorithm_, state_->status);
    }
    // CNG requires the buffer to be exactly the digest's length.
    std::vector<unsigned char> bytes(DigestBytes(algorithm_));
    const NTSTATUS status =
        ::BCryptFinishHash(state_->hash, bytes.data(), static_cast<ULONG>(bytes.size()), 0);
    state_->failed = true;  // finished: no more updates
    if (!Succeeded(status)) {
        state_->status = status;
        return LibraryError(algorithm_, status);
    }
    return HexOf(bytes);
}

}  // namespace tessaly::platform
