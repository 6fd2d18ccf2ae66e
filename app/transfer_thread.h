#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

#include "store/store.h"

// The worker that writes one pending file into the device's store on a thread of its own. It
// works on its own copies of the inputs, reads only the atomic stop flag, and reports through
// queued signals that the window applies in the order sent.
class TransferThread : public QThread {
    Q_OBJECT

  public:
    struct Inputs {
        std::uint64_t grandTotal = 0;   // 100% of the run's bar
        QString sourcePath;             // the pending file to write
        std::uint64_t bytesBefore = 0;  // bytes of the run written before this file
        int partTotal = 0;              // stored files the image needs
        const std::atomic<bool>* stop = nullptr;
    };

    // Not started here: the window's Worker starts it once its reports are connected, as a report
    // sent before its receiver is connected would be lost, the done report included.
    TransferThread(tessaly::store::Store store, Inputs inputs, QObject* parent = nullptr);
    ~TransferThread() override;

    const Inputs& inputs() const { return inputs_; }
    // The writer's result; valid once done() has been sent.
    const tessaly::store::WriteResult& result() const { return result_; }

  signals:
    void fileBegun(int partCounter);
    // Sent only when a value changed, so reports that carry nothing new are folded away.
    void progress(int totalValue, int fileValue);
    // The last report on every path.
    void done();

  protected:
    void run() override;

  private:
    const tessaly::store::Store store_;  // the device's, as the window made it
    Inputs inputs_;
    tessaly::store::WriteResult result_;
};
