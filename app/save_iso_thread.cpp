/*
 * Runs one image transfer on its own thread and turns the store's observer callbacks into Qt
 * signals. Constructing the object starts the thread; run() builds a store from the inputs, hands
 * it a SignalObserver and keeps the outcome in result_. The observer emits through the worker it
 * refers to.
 */
#include "app/save_iso_thread.h"

#include "app/gauge.h"
#include "platform/paths.h"
#include "store/store.h"

namespace {

class SignalObserver : public tessaly::store::WriteObserver {
  public:
    explicit SignalObserver(save_iso& worker, std::uint64_t bytesBefore, std::uint64_t grandTotal)
        : worker_(worker), bytesBefore_(bytesBefore), grandTotal_(grandTotal) {}

    void Measured(std::uint64_t imageSize, int /*fileCount*/) override { imageSize_ = imageSize; }

    void FileBegun(int partCounter) override { emit worker_.fileBegun(partCounter); }

    // Bars move in steps of 1/10000: a signal only when one of them moves.
    void Progress(std::uint64_t imageBytes) override {
        // Uses the size Measured() stored; until that call it is 0.
        const auto values =
            tessaly::app::ProgressOf(bytesBefore_, imageBytes, grandTotal_, imageSize_);
        const int totalValue = values.total;
        const int fileValue = values.file;
        if (totalValue == lastTotal_ && fileValue == lastFile_) {
            return;
        }
        lastTotal_ = totalValue;
        lastFile_ = fileValue;
        emit worker_.progress(totalValue, fileValue);
    }

    // Done() stays the do-nothing default: the thread's own finished() follows, and done is sent
    // from run() after the result is stored.

  private:
    save_iso& worker_;
    std::uint64_t bytesBefore_;
    std::uint64_t grandTotal_;
    std::uint64_t imageSize_ = 0;
    // With -1 as the start, a first reading of 0 and 0 still counts as a change and is sent.
    int lastTotal_ = -1;
    int lastFile_ = -1;
};

}  // namespace

save_iso::save_iso(Inputs inputs, QObject* parent) : QThread(parent), inputs_(std::move(inputs)) {
    start();
}

save_iso::save_iso(Inputs inputs, const std::function<void(save_iso&)>& wire, QObject* parent)
    : QThread(parent), inputs_(std::move(inputs)) {
    // Connections made here exist before the thread can emit anything.
    wire(*this);
    start();
}

save_iso::~save_iso() {
    // Blocks until run() returns, as run() uses this object's members and a QThread must not be
    // destroyed while running.
    wait();
}

void save_iso::run() {
    const tessaly::store::Store store(
        tessaly::platform::PathFromUtf8(inputs_.deviceRoot.toStdString()), inputs_.partSize);
    SignalObserver observer(*this, inputs_.bytesBefore, inputs_.grandTotal);
    result_ = store.Transfer(tessaly::platform::PathFromUtf8(inputs_.sourcePath.toStdString()),
                             observer, inputs_.stop);
    emit done();
}
