#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "app/seams.h"

class MainWindow;

namespace tessaly::store {
class Store;
struct WriteResult;
enum class Resume;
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
    // What to do with an interrupted transfer of the image on the device: go on from it (asked
    // when it is of this very file), or start over (asked when it is of another); nothing when
    // the file is to be left out.
    std::optional<store::Resume> AskAboutInterrupted(const store::Store& device,
                                                     const QString& entry, const QString& image);
    // The file against the checksum file beside it, read on the worker: the SHA-256 the copy must
    // have (empty when none is listed, or when the person stores a damaged file all the same), or
    // nothing when the file is not to be stored.
    std::optional<std::string> CheckAgainstPublished(const QString& entry);
    // Stores one pending file, or refuses it when it is too large; says what went wrong, and
    // clears allWell when it did.
    EntryEnd StoreEntry(const QString& entry, const store::Store& device, bool tooLarge,
                        bool& allWell, const QStringList& storedBefore, store::Resume resume,
                        const std::string& expectedDigest);
    // Writes the current pending file (the window's TransferState) into the store on the worker,
    // which reports to the progress panel; the writer's result.
    store::WriteResult RunWorker(const store::Store& device, store::Resume resume,
                                 const std::string& expectedDigest);

    MainWindow& window_;
};

}  // namespace tessaly::app
