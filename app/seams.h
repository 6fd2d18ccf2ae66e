#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/drive_watcher.h"
#include "platform/volumes.h"

class QWidget;

namespace tessaly::store {
class Store;
}  // namespace tessaly::store

// What the window asks of the outside world, handed to it in its constructor so that tests can
// answer in place of a person and of the machine's drives.
namespace tessaly::app {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The folder the user picked, as the dialog spells it (empty text when the choice has no
    // file-system path); nothing when the dialog was cancelled.
    virtual std::optional<QString> ChooseFolder(QWidget* parent) = 0;
    // The ISO files the user picked, in the order the dialog returns them; empty when cancelled.
    // The dialog opens in the start folder, or where the platform chooses when that is empty.
    virtual QStringList ChooseIsoFiles(QWidget* parent, const QString& startFolder) = 0;
    // The checksum file the user picked (SHA256SUMS, name.iso.sha256); nothing when cancelled.
    virtual std::optional<QString> ChooseChecksumFile(QWidget* parent) = 0;
};

// What a message box says: its icon tells a refusal from a failure and from a success.
enum class MessageIcon { Information, Warning, Critical };

struct Message {
    MessageIcon icon = MessageIcon::Information;
    QString text;    // the main text
    QString detail;  // lines shown under it; empty for none
};

// The answers to the box that ends a transfer: OK, or eject the device now.
enum class DoneAnswer { Ok, Eject };

// The answers to "replace the file already there?", asked before each file a run would replace.
enum class ReplaceAnswer { Yes, YesToAll, No, Cancel };

class Messages {
  public:
    virtual ~Messages() = default;
    // A modal box with the message and an OK button.
    virtual void Inform(QWidget* parent, const Message& message) = 0;
    // The box that ends a transfer: the message with OK and an "Eject" button.
    virtual DoneAnswer InformDone(QWidget* parent, const Message& message) {
        Inform(parent, message);
        return DoneAnswer::Ok;
    }
    // A modal question with Yes and No, No being the default button; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
    // A modal question with Yes, Yes to all, No and Cancel, No being the default button.
    virtual ReplaceAnswer AskReplace(QWidget* parent, const QString& text,
                                     const QString& detail) = 0;
};

class Volumes {
  public:
    virtual ~Volumes() = default;
    virtual std::vector<std::string> FixedDriveRoots() = 0;
    virtual platform::DriveType DriveTypeOf(const std::filesystem::path& path) = 0;
    virtual std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) = 0;
    // Unmounts the device at the root and powers it off; the system's own services do it, so
    // tests meet them on a private bus rather than here.
    virtual platform::EjectResult Eject(const std::filesystem::path& root) {
        return platform::EjectDevice(root);
    }
    // Calls `changed`, from any thread, whenever a volume comes or goes, for as long as the
    // returned watcher lives. Nothing: the drives are not watched.
    virtual std::unique_ptr<platform::DriveWatcher> WatchDrives(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
};

// Makes the store of the device whose drive root is given. The window asks it once for each drive
// chosen and runs everything it does with that device through the one store it made; an empty
// factory makes the device's own (tests make stores of a smaller part size).
using StoreFactory = std::function<store::Store(const std::filesystem::path& deviceRoot)>;

}  // namespace tessaly::app
