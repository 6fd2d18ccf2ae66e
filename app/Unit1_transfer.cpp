// ">>>": the transfer of the pending list to the device.
#include "app/Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <system_error>

#include "app/error_text.h"
#include "app/long_work.h"
#include "app/message_details.h"
#include "app/path_rules.h"
#include "app/save_iso_thread.h"
#include "platform/paths.h"
#include "store/measure.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/store.h"

namespace {

std::filesystem::path PathOf(const QString& text) {
    return tessaly::platform::PathFromUtf8(text.toStdString());
}

// A pending file that cannot be measured counts 0 here; its worker then fails on it and says why.
std::uint64_t SizeOrZero(const QString& path) {
    const auto size = tessaly::store::FileSizeOf(PathOf(path));
    return size ? size.value() : 0;
}

std::uint64_t PendingTotal(const QListWidget& list) {
    std::uint64_t total = 0;
    for (int i = 0; i < list.count(); ++i) {
        total += SizeOrZero(list.item(i)->text());
    }
    return total;
}

}  // namespace

void TForm1::Button3Click() {
    auto running = operations_.TryBegin();
    if (!running) {
        return;
    }
    transfer_.stop = false;
    // Taken once: the drive list comes back with Cancel while the run still winds down.
    const QString root = DeviceRoot();
    if (!root.isEmpty()) {
        // Not reported here: a store folder that cannot be made fails the first worker, which
        // says why.
        (void)StoreOf(root).Create();
    }
    if (ListBox1->count() == 0 || root.isEmpty()) {
        return;
    }
    const std::uint64_t total = PendingTotal(*ListBox1);
    // A volume that does not report its size has no room to offer.
    const std::optional<std::uint64_t> freeBytes = volumes_.FreeBytes(PathOf(root));
    if (freeBytes.value_or(0) < total) {
        Refuse(QStringLiteral("Disk Overflow !"), tessaly::app::RoomDetail(total, freeBytes, root));
        return;
    }
    QElapsedTimer took;
    took.start();
    runFocus_ = TreeView1;
    ShowProgressPanel();
    EngageBusyLock();
    const auto work = BeginLongWork(QStringLiteral("The transfer to the device"));
    Gauge1->setMinValue(0);
    Gauge1->setMaxValue(10000);
    Gauge1->setProgress(0);

    const std::uint64_t partSize = transfer_.partSize;
    std::uint64_t bytesBefore = 0;
    bool allStoredWhole = true;
    const int count = ListBox1->count();
    for (int i = 0; i < count && i < ListBox1->count(); ++i) {
        const QString entry = ListBox1->item(i)->text();
        Panel1->setText(QStringLiteral("%1/%2").arg(i + 1).arg(ListBox1->count()));
        Gauge2->setMinValue(0);
        Gauge2->setMaxValue(10000);
        Gauge2->setProgress(0);
        QCoreApplication::processEvents();

        transfer_.sourcePath = entry;
        transfer_.bytesBefore = bytesBefore;
        Edit3->setText(QString::fromStdString(tessaly::store::FileName(entry.toStdString())));
        transfer_.workerDone = false;
        QCoreApplication::processEvents();

        const std::uint64_t size = SizeOrZero(entry);
        transfer_.partTotal = tessaly::store::PartCount(size, partSize);
        QCoreApplication::processEvents();

        const bool tooLarge = size > tessaly::store::MaxImageSize(partSize);
        if (!StoreEntry(entry, root, tooLarge, allStoredWhole)) {
            // The run ends here.
            ReleaseBusyLock();
            CheckDriveAndList();
            HideProgressPanel();
            FocusAfter(TreeView1);
            return;
        }

        CheckDriveAndList();
        QCoreApplication::processEvents();

        bytesBefore += SizeOrZero(entry);
        if (!tooLarge) {
            Gauge2->setProgress(10000);
        }
        QCoreApplication::processEvents();
    }
    Gauge1->setProgress(10000);
    ReleaseBusyLock();
    bool eject = false;
    if (!transfer_.stop && allStoredWhole) {
        work->End(QStringLiteral("The transfer to the device is done."));
        eject = messages_.InformDone(
                    this, {tessaly::app::MessageIcon::Information, QStringLiteral("Ok Done"),
                           tessaly::app::DoneDetail(count, bytesBefore,
                                                    std::chrono::milliseconds(took.elapsed()))}) ==
                tessaly::app::DoneAnswer::Eject;
    }
    work->End();
    CheckDriveAndList();
    HideProgressPanel();
    FocusAfter(TreeView1);
    if (eject && DeviceRoot() == root) {
        EjectDevice(root);
    }
}

bool TForm1::StoreEntry(const QString& entry, const QString& root, bool tooLarge,
                        bool& allStoredWhole) {
    if (tooLarge) {
        // Only part of it would fit in the chain's names: refused before anything is written,
        // and the rest of the run goes on.
        allStoredWhole = false;
        if (!transfer_.stop) {
            Refuse(entry + QStringLiteral(":\n") +
                   QString::fromStdString(tessaly::store::TooLargeDetail(transfer_.partSize)));
        }
        return true;
    }
    const tessaly::store::WriteResult result = RunWorker(root);
    using tessaly::store::WriteOutcome;
    if (result.outcome == WriteOutcome::Failed || result.outcome == WriteOutcome::Refused) {
        const QString reason = result.error ? QString::fromStdString(result.error->Message())
                                            : QStringLiteral("unknown reason");
        Fail(entry + QStringLiteral(" was not stored:\n") + reason + QStringLiteral("\n") +
             QString::fromStdString(tessaly::store::LeftOnDevice(result)));
        return false;
    }
    if (!result.notRemoved.empty()) {
        Fail(entry + (result.outcome == WriteOutcome::Complete
                          ? QStringLiteral(" was stored, but a temporary file could not be "
                                           "removed:\n") +
                                tessaly::app::ErrorLines(result.notRemoved)
                          : QStringLiteral(" was not stored:\n") +
                                QString::fromStdString(tessaly::store::LeftOnDevice(result))));
    }
    return true;
}

tessaly::store::WriteResult TForm1::RunWorker(const QString& root) {
    save_iso::Inputs inputs;
    inputs.grandTotal = PendingTotal(*ListBox1);  // measured again for each file
    inputs.sourcePath = transfer_.sourcePath;
    inputs.bytesBefore = transfer_.bytesBefore;
    inputs.deviceRoot = root;
    inputs.partTotal = transfer_.partTotal;
    inputs.stop = &transfer_.stop;
    inputs.partSize = transfer_.partSize;

    QEventLoop wait;
    auto* worker = new save_iso(std::move(inputs), [this, &wait](save_iso& w) {
        connect(&w, &save_iso::fileBegun, this, &TForm1::ApplyPartBegun);
        connect(&w, &save_iso::progress, this, &TForm1::ApplyProgress);
        connect(&w, &save_iso::done, this, &TForm1::ApplyWorkerDone);
        connect(&w, &save_iso::done, &wait, &QEventLoop::quit);
    });
    // Owned by the window, so that closing it stops and joins the worker.
    AdoptWorker(std::unique_ptr<QThread>(worker));

    // Sleeps until the next window event or report; the done report ends it.
    while (!transfer_.workerDone) {
        if (wait.exec() < 0) {
            // The application is quitting and no event loop runs any more: stop the worker,
            // wait for its end and take its last reports now.
            transfer_.stop = true;
            worker->wait();
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            transfer_.workerDone = true;
        }
    }
    tessaly::store::WriteResult result = worker->result();
    AdoptWorker(nullptr);  // joins and frees it
    return result;
}
