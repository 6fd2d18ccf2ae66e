#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

// Reading a copy back from its device and comparing it with what it was made from.
namespace tessaly::store {

enum class VerifyOutcome { Match, Mismatch, Failed, Stopped };

struct VerifyResult {
    VerifyOutcome outcome = VerifyOutcome::Failed;
    std::optional<Error> error;  // names the copy that differs, or the file that could not be read
};

// What a comparison tells its caller; each call does nothing unless overridden.
class VerifyObserver {
  public:
    virtual ~VerifyObserver() = default;
    // The originals were measured: total bytes will be compared.
    virtual void Measured(std::uint64_t /*total*/) {}
    // After every block: bytes compared so far.
    virtual void Progress(std::uint64_t /*compared*/) {}
};

// Compares the concatenation of the copies with the concatenation of the originals byte for
// byte, the lengths included. Each copy's cached data is dropped first, so its bytes come from
// the device and not from the page cache the copy left behind. Stops within one block of the
// stop flag.
VerifyResult CompareCopies(const std::vector<std::filesystem::path>& copies,
                           const std::vector<std::filesystem::path>& originals,
                           const std::atomic<bool>& stop, VerifyObserver& observer);

// The same for files that are open already, read from their start: the files a copy wrote and
// read, kept open since, so that no file that took one of their names meanwhile is compared.
VerifyResult CompareCopies(std::vector<platform::File> copies,
                           std::vector<platform::File> originals, const std::atomic<bool>& stop,
                           VerifyObserver& observer);

}  // namespace tessaly::store
