#include "platform/file.h"

#include <utility>

// What File and NameLock do alike on every system: moving the handle, and closing or releasing
// it when the object goes. Each system's Close and Release are in its own file.
namespace tessaly::platform {

File::File(File&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), flushed_(other.flushed_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        flushed_ = other.flushed_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    (void)Close();
}

NameLock::NameLock(NameLock&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), mode_(other.mode_) {
    other.handle_ = -1;
}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        mode_ = other.mode_;
        other.handle_ = -1;
    }
    return *this;
}

NameLock::~NameLock() {
    Release();
}

}  // namespace tessaly::platform
