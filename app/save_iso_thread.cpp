#include "save_iso_thread.h"

#include "path_rules.h"
#include "paths.h"

namespace {

class SignalObserver : public tessaly::store::WriteObserver {
  public:
    explicit SignalObserver(save_iso& worker) : worker_(worker) {}

    void FileBegun(int partCounter) override { emit worker_.fileBegun(partCounter); }

    void Progress(int totalValue, int fileValue) override {
        if (totalValue == lastTotal_ && fileValue == lastFile_) {
            return;
        }
        lastTotal_ = totalValue;
        lastFile_ = fileValue;
        emit worker_.progress(totalValue, fileValue);
    }

    // The thread's own finished() follows; done is sent from run() after the result is stored.
    void Done() override {}

  private:
    save_iso& worker_;
    int lastTotal_ = -1;
    int lastFile_ = -1;
};

}  // namespace

save_iso::save_iso(Inputs inputs, QObject* parent) : QThread(parent), inputs_(std::move(inputs)) {
    start();
}

save_iso::save_iso(Inputs inputs, const std::function<void(save_iso&)>& wire, QObject* parent)
    : QThread(parent), inputs_(std::move(inputs)) {
    wire(*this);
    start();
}

save_iso::~save_iso() {
    wait();
}

void save_iso::run() {
    tessaly::store::WriteRequest request;
    request.source = tessaly::platform::PathFromUtf8(inputs_.sourcePath.toStdString());
    request.storeFolder = tessaly::app::StoreFolderOf(inputs_.deviceRoot.toStdString());
    request.grandTotal = inputs_.grandTotal;
    request.bytesBefore = inputs_.bytesBefore;
    request.partSize = inputs_.partSize;
    request.stop = inputs_.stop;
    SignalObserver observer(*this);
    result_ = tessaly::store::WriteImage(request, observer);
    emit done();
}
