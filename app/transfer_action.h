#pragma once

#include <QString>
#include <QStringList>

#include "app/seams.h"

class MainWindow;

namespace tessaly::store {
class Store;
struct WriteResult;
}  // namespace tessaly::store

namespace tessaly::app {

// ">>>": the pending list transferred to the device. The store's plan (store/transfer_plan.h)
// decides the room, the names and what is too large; each file is written on the window's worker
// under one DeviceOperation, asked about before it replaces an image, and its end worded here.
class TransferAction {
  public:
    explicit TransferAction(MainWindow& window);
    void Run();

  private:
    // What ends the handling of one pending file.
    enum class EntryEnd { Next, EndRun, Removed };

    // Asks before ">>>" replaces an image of the same name on the device; Yes when there is none.
    ReplaceAnswer AskBeforeReplacing(const store::Store& device, const QString& image);
    // Stores one pending file, or refuses it when it is too large; says what went wrong, and
    // clears allWell when it did.
    EntryEnd StoreEntry(const QString& entry, const store::Store& device, bool tooLarge,
                        bool& allWell, const QStringList& storedBefore);
    // Writes the current pending file (the window's TransferState) into the store on the worker,
    // which reports to the progress panel; the writer's result.
    store::WriteResult RunWorker(const store::Store& device);

    MainWindow& window_;
};

}  // namespace tessaly::app
