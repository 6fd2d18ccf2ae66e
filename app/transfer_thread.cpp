#include "app/transfer_thread.h"

#include <chrono>

#include "app/gauge.h"
#include "platform/paths.h"
#include "store/store.h"

namespace {

class SignalObserver : public tessaly::store::WriteObserver {
  public:
    explicit SignalObserver(TransferThread& worker, std::uint64_t bytesBefore,
                            std::uint64_t grandTotal)
        : worker_(worker), bytesBefore_(bytesBefore), grandTotal_(grandTotal) {}

    void Measured(std::uint64_t imageSize, int /*fileCount*/) override { imageSize_ = imageSize; }

    void FileBegun(int partCounter) override { emit worker_.fileBegun(partCounter); }

    // Bars move in steps of 1/10000: a signal only when one of them moves, and no more than
    // one every 40 ms, as painting the bars more often only takes time from the copy. A full
    // bar is always sent.
    void Progress(std::uint64_t imageBytes) override {
        const auto values =
            tessaly::app::ProgressOf(bytesBefore_, imageBytes, grandTotal_, imageSize_);
        const int totalValue = values.total;
        const int fileValue = values.file;
        if (totalValue == lastTotal_ && fileValue == lastFile_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool full = totalValue == kFull || fileValue == kFull;
        if (!full && lastTotal_ != -1 && now - lastSent_ < kLeastBetweenSignals) {
            return;
        }
        lastTotal_ = totalValue;
        lastFile_ = fileValue;
        lastSent_ = now;
        emit worker_.progress(totalValue, fileValue);
    }

    // Done() stays the do-nothing default: the thread's own finished() follows, and done is sent
    // from run() after the result is stored.

  private:
    TransferThread& worker_;
    std::uint64_t bytesBefore_;
    std::uint64_t grandTotal_;
    std::uint64_t imageSize_ = 0;
    int lastTotal_ = -1;
    int lastFile_ = -1;
    std::chrono::steady_clock::time_point lastSent_;
    static constexpr int kFull = 10000;
    static constexpr auto kLeastBetweenSignals = std::chrono::milliseconds(40);
};

}  // namespace

TransferThread::TransferThread(tessaly::store::Store store, Inputs inputs, QObject* parent)
    : QThread(parent), store_(std::move(store)), inputs_(std::move(inputs)) {}

TransferThread::~TransferThread() {
    wait();
}

void TransferThread::run() {
    SignalObserver observer(*this, inputs_.bytesBefore, inputs_.grandTotal);
    result_ = store_.Transfer(tessaly::platform::PathFromUtf8(inputs_.sourcePath.toStdString()),
                              observer, inputs_.stop);
    emit done();
}
