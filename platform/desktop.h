#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the desktop offers around long work on a removable device: holding off sleep while the
// work runs, ejecting the device once it is done, and telling a person who looked away.
namespace tessaly::platform {

// Keeps the machine from sleeping (and from suspending when idle) for as long as it lives: a
// logind "block" inhibitor on Linux, the thread's execution state on Windows, where it must
// live and die on one thread. When the system offers no way, the work goes on without it and
// Failure() says why.
class SleepBlock {
  public:
    // why: what the system shows a person who asks what holds off sleep.
    explicit SleepBlock(std::string_view why);
    ~SleepBlock();
    SleepBlock(const SleepBlock&) = delete;
    SleepBlock& operator=(const SleepBlock&) = delete;

    bool Held() const { return held_; }
    const std::string& Failure() const { return failure_; }

  private:
    bool held_ = false;
    int fd_ = -1;  // the inhibitor's file descriptor on Linux; closing it releases it
    std::string failure_;
};

enum class EjectOutcome {
    Ejected,     // unmounted and powered off or ejected: it can be pulled out
    Unmounted,   // unmounted, but the system offered no power-off: it can be pulled out
    NoService,   // nothing that ejects runs here (no UDisks2); the message says what to do
    Busy,        // a program still uses the volume
    NotADevice,  // the path is no mount point of a device
    Failed,      // the system refused; the message says why
};

struct EjectResult {
    EjectOutcome outcome = EjectOutcome::Failed;
    std::string message;               // what a person reads, one or two sentences
    std::vector<std::string> holders;  // programs that keep the volume busy, where known

    // True when the device can be unplugged now.
    bool Safe() const {
        return outcome == EjectOutcome::Ejected || outcome == EjectOutcome::Unmounted;
    }
};

// Flushes, unmounts and powers off the device whose volume is mounted at root ("E:\" or
// "/media/ana/DEVICE/"), the way the desktop does. Blocks until the system has answered, which
// takes as long as the device needs to write what it still holds.
EjectResult EjectDevice(const std::filesystem::path& root);

// The programs, with their process ids, that have a file or folder open under the folder, as far
// as the system lets this user see; empty where the system does not tell.
std::vector<std::string> ProgramsUsing(const std::filesystem::path& folder);

// A desktop notification with a title and a body; false when no notification service answered.
bool ShowDesktopNotice(std::string_view title, std::string_view body);

// One line in the system's log (the journal; the debugger's output on Windows).
void LogLine(std::string_view line);

// The progress of long work on the window's taskbar button (Windows; nothing elsewhere). The
// window is the native window handle, 0 for none (nothing is done); done == total == 0 removes
// the progress.
void ShowTaskbarProgress(std::uintptr_t window, std::uint64_t done, std::uint64_t total);

}  // namespace tessaly::platform
