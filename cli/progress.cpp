/*
 * Turns byte counts and clock readings into one terminal line that is redrawn in place. Begin sets
 * the label, total and start time and draws at once, Update keeps the count but redraws only when
 * the interval has passed, and Finish draws the last state and ends the line. A disabled line
 * stays silent because Begin never makes it active, and the other calls do nothing without an
 * active line.
 */
#include "cli/progress.h"

#include <algorithm>
#include <array>

#include "platform/console.h"

namespace tessaly::cli {
namespace {

// A few redraws a second are enough to see movement and cost nothing next to the copy.
constexpr auto RedrawInterval = std::chrono::milliseconds(200);
// Before this much time the speed is noise, so no time left is guessed.
constexpr auto SpeedWarmUp = std::chrono::milliseconds(500);

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
    static constexpr std::array<const char*, 6> units{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The test on the unit keeps the index inside the table. 1,572,864 bytes enter as 1536.0 KiB,
    // are divided once more and print as "1.5 MiB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}

std::string FormatDuration(std::chrono::seconds duration) {
    long long total = std::max<long long>(0, duration.count());
    long long hours = total / 3600;
    long long minutes = total / 60 % 60;
    long long seconds = total % 60;
    std::array<char, 48> text{};
    if (hours > 0) {
        std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text.data(), text.size(), "%lld:%02lld", minutes, seconds);
    }
    return text.data();
}

ProgressLine::ProgressLine(std::FILE* out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled), clock_(std::move(clock)) {}

ProgressLine::~ProgressLine() {
    Finish();
}

void ProgressLine::Begin(std::string label, std::uint64_t total) {
    // A line still open is ended first, so its last state stays on the screen instead of being
    // overwritten.
    Finish();
    if (!enabled_) {
        return;
    }
    label_ = std::move(label);
    total_ = total;
    done_ = 0;
    started_ = clock_();
    active_ = true;
    Draw();
}

void ProgressLine::Relabel(std::string label) {
    if (!active_ || label == label_) {
        return;
    }
    label_ = std::move(label);
    Draw();
}

void ProgressLine::Update(std::uint64_t done) {
    if (!active_) {
        return;
    }
    done_ = done;
    if (clock_() - lastDraw_ >= RedrawInterval) {
        Draw();
    }
}

void ProgressLine::Finish() {
    if (!active_) {
        return;
    }
    // Update may have held back the latest count, so it is drawn before the line is left.
    Draw();
    std::fputc('\n', out_);
    std::fflush(out_);
    active_ = false;
}

// An empty file counts as 100%, and a count past the total is capped there. For 150 of 400 bytes
// the two steps give 0 and 15000 / 400, so 37%.
std::string ProgressLine::Text(const std::string& label, std::uint64_t done, std::uint64_t total,
                               std::chrono::steady_clock::duration elapsed) {
    // Integer arithmetic in two steps keeps 100 × done from overflowing for any file size.
    int percent = total == 0 ? 100
                             : static_cast<int>(std::min<std::uint64_t>(
                                   100, done / total * 100 + done % total * 100 / total));
    std::string text = label + "  " + std::to_string(percent) + "%  " + FormatBytes(done) + " / " +
                       FormatBytes(total);
    double seconds = std::chrono::duration<double>(elapsed).count();
    if (elapsed < SpeedWarmUp || done == 0) {
        return text + "  --/s  --:-- left";
    }
    double speed = static_cast<double>(done) / seconds;
    // The speed is the average since Begin, and adding 0.5 rounds to the nearest second: 300 bytes
    // left at 200 a second give 1.5 + 0.5, shown as "0:02".
    auto left = std::chrono::seconds(
        static_cast<long long>(static_cast<double>(total > done ? total - done : 0) / speed + 0.5));
    return text + "  " + FormatBytes(static_cast<std::uint64_t>(speed)) + "/s  " +
           FormatDuration(left) + " left";
}

void ProgressLine::Draw() {
    lastDraw_ = clock_();
    std::string text = Text(label_, done_, total_, lastDraw_ - started_);
    // Carriage return and erase-to-end keep the line in place however its length changes.
    platform::WriteText(out_, "\r" + text + "\x1b[K");
    std::fflush(out_);
}

}  // namespace tessaly::cli
