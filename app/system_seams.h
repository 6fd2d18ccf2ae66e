/*
 * Declares the implementations of the three seams that talk to a real person and real drives. They
 * hold no state of their own, and the window reaches them through the base classes it is given.
 */
#pragma once

#include "app/seams.h"

// The seams as a person at the machine meets them: Qt's dialogs and message boxes, the platform's
// drives.
namespace tessaly::app {

class QtDialogs : public Dialogs {
  public:
    std::optional<QString> ChooseFolder(QWidget* parent) override;
    QStringList ChooseIsoFiles(QWidget* parent, const QString& startFolder) override;
    std::optional<QString> ChooseChecksumFile(QWidget* parent) override;
};

// InformDone is overridden because the base version only informs and answers Ok, offering no way
// to eject.
class QtMessages : public Messages {
  public:
    void Inform(QWidget* parent, const Message& message) override;
    DoneAnswer InformDone(QWidget* parent, const Message& message) override;
    bool AskYesNo(QWidget* parent, const QString& text) override;
    ReplaceAnswer AskReplace(QWidget* parent, const QString& text, const QString& detail) override;
};

// Eject is left to the base class, which already calls the platform. WatchDrives must be
// overridden, as the base version watches nothing.
class SystemVolumes : public Volumes {
  public:
    std::vector<std::string> FixedDriveRoots() override;
    platform::DriveType DriveTypeOf(const std::filesystem::path& path) override;
    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) override;
    std::unique_ptr<platform::DriveWatcher> WatchDrives(std::function<void()> changed) override;
};

}  // namespace tessaly::app
