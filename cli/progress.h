#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The one updating progress line that a terminal shows while a file is copied or verified.
namespace tessaly::cli {

// "812 B", "1.5 KiB", "4.0 GiB": binary units, one decimal above bytes.
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

class ProgressLine {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on out only when enabled (stderr is a terminal); otherwise every call does nothing.
    ProgressLine(std::FILE* out, bool enabled, Clock clock = std::chrono::steady_clock::now);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Starts the line of one file: label such as "put Movie.iso", total bytes for 100%.
    void Begin(std::string label, std::uint64_t total);
    // Changes the label of the current line (the stored file being written) without a restart.
    void Relabel(std::string label);
    // Bytes done so far; redrawn a few times a second at most.
    void Update(std::uint64_t done);
    // Ends the current line, leaving its last state on the screen.
    void Finish();

    // The text of the line for the given state, without terminal controls.
    static std::string Text(const std::string& label, std::uint64_t done, std::uint64_t total,
                            std::chrono::steady_clock::duration elapsed);

  private:
    void Draw();

    std::FILE* out_;
    bool enabled_;
    Clock clock_;
    bool active_ = false;
    std::string label_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace tessaly::cli
