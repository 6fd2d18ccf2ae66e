#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

#include "store/checksum_check.h"

// The worker that reads images of the device's store for their checksums on a thread of its own.
// It runs the store work it is given, reads only the atomic stop flag the work gets, and reports
// through queued signals that the window applies in the order sent.
class ChecksumThread : public QThread {
    Q_OBJECT

  public:
    // The store work: it reports to the observer it is handed.
    using Work = std::function<void(tessaly::store::ChecksumCheckObserver& observer)>;

    // Not started here: the window's Worker starts it once its reports are connected.
    explicit ChecksumThread(Work work, QObject* parent = nullptr);
    ~ChecksumThread() override;

  signals:
    void imageBegun(const QString& image);
    // The current image's bar, 0 to 10000; sent only when it moves, at most every 40 ms.
    void progress(int fileValue);

  protected:
    void run() override;

  private:
    Work work_;
};
