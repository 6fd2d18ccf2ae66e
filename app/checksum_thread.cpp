/*
 * Runs the store work handed to it on a thread of its own and turns the observer calls it makes
 * into signals, holding back bar values that come too soon or change nothing. The destructor waits
 * for the work to return.
 */
#include "app/checksum_thread.h"

#include <chrono>

#include "app/gauge.h"

namespace {

class SignalObserver : public tessaly::store::ChecksumCheckObserver {
  public:
    explicit SignalObserver(ChecksumThread& worker) : worker_(worker) {}

    void ImageBegun(const std::string& image) override {
        emit worker_.imageBegun(QString::fromStdString(image));
        last_ = -1;
    }
    void Measured(std::uint64_t total) override { total_ = total; }
    void Progress(std::uint64_t done) override {
        const int value = tessaly::app::ProgressOf(0, done, total_, total_).file;
        const auto now = std::chrono::steady_clock::now();
        // An image's first value and the full bar skip the 40 ms wait, but a repeated value is not
        // sent: 4300 coming 30 ms after 4200 is dropped.
        if (value == last_ || (value != kFull && last_ != -1 && now - lastSent_ < kLeast)) {
            return;
        }
        last_ = value;
        lastSent_ = now;
        emit worker_.progress(value);
    }

  private:
    ChecksumThread& worker_;
    std::uint64_t total_ = 0;
    int last_ = -1;
    std::chrono::steady_clock::time_point lastSent_;
    static constexpr int kFull = 10000;
    static constexpr auto kLeast = std::chrono::milliseconds(40);
};

}  // namespace

ChecksumThread::ChecksumThread(Work work, QObject* parent)
    : QThread(parent), work_(std::move(work)) {}

ChecksumThread::~ChecksumThread() {
    wait();
}

void ChecksumThread::run() {
    SignalObserver observer(*this);
    work_(observer);
}
