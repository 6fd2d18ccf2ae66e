#pragma once

#include <filesystem>
#include <utility>

namespace tessaly::test {

// Sets or clears a file's or folder's immutable flag, which stops even root from deleting,
// renaming or (for a folder) adding entries. False when the file system has no such flag.
bool SetImmutable(const std::filesystem::path& path, bool on);

// Makes a path immutable for as long as it lives, so the temporary folder can be removed after.
class Immutable {
  public:
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {
        applied_ = SetImmutable(path_, true);
    }
    ~Immutable() {
        if (applied_) {
            SetImmutable(path_, false);
        }
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // False when the flag could not be set: the test cannot make its fault here.
    bool applied() const { return applied_; }

  private:
    std::filesystem::path path_;
    bool applied_ = false;
};

}  // namespace tessaly::test
