#pragma once

#include <deque>
#include <functional>
#include <map>

#include "app/main_window.h"
#include "app/seams.h"
#include "platform/paths.h"
#include "store/store.h"

// Answers a test gives in place of a person and of the machine's drives.
namespace tessaly::test {

class FakeDialogs : public app::Dialogs {
  public:
    std::deque<std::optional<QString>> folders;        // answers of the folder dialog, in turn
    std::deque<QStringList> isoFiles;                  // answers of the ISO dialog, in turn
    std::deque<std::optional<QString>> checksumFiles;  // answers of the checksum file dialog
    int folderAsked = 0;
    int isoAsked = 0;
    QStringList isoStartFolders;  // where the ISO dialog was opened, each time

    std::optional<QString> ChooseFolder(QWidget*) override {
        ++folderAsked;
        return Next(folders, std::optional<QString>());
    }
    QStringList ChooseIsoFiles(QWidget*, const QString& startFolder) override {
        ++isoAsked;
        isoStartFolders << startFolder;
        return Next(isoFiles, QStringList());
    }

    std::optional<QString> ChooseChecksumFile(QWidget*) override {
        return Next(checksumFiles, std::optional<QString>());
    }

  private:
    template <class T>
    static T Next(std::deque<T>& answers, T cancelled) {
        if (answers.empty()) {
            return cancelled;
        }
        T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeMessages : public app::Messages {
  public:
    QStringList shown;                // main texts of boxes and Yes/No questions, in turn
    std::vector<app::Message> boxes;  // the boxes with an OK button, whole
    bool answerYes = false;
    // Replacement questions asked, and the answers given in turn; Yes once they run out.
    QStringList replaceAsked;
    std::deque<app::ReplaceAnswer> replaceAnswers;

    void Inform(QWidget*, const app::Message& message) override {
        shown << message.text;
        boxes.push_back(message);
    }
    // Called as each Yes/No question is asked, before it is answered.
    std::function<void(const QString&)> onAsk;

    bool AskYesNo(QWidget*, const QString& text) override {
        shown << text;
        if (onAsk) {
            onAsk(text);
        }
        return answerYes;
    }
    app::ReplaceAnswer AskReplace(QWidget*, const QString& text, const QString&) override {
        replaceAsked << text;
        if (replaceAnswers.empty()) {
            return app::ReplaceAnswer::Yes;
        }
        const app::ReplaceAnswer answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        return answer;
    }
};

class FakeVolumes : public app::Volumes {
  public:
    std::vector<std::string> roots;
    std::map<std::string, platform::DriveType> typeByFolderPrefix;
    std::uint64_t freeBytes = 0;
    bool reportsSize = true;  // false: FreeBytes answers nothing, as a volume without a size
    // Called whenever the window asks for a drive type; a drive choice and every re-listing do.
    std::function<void()> onDriveTypeAsked;

    int rootsAsked = 0;  // how often the window asked for the drive list
    std::vector<std::string> FixedDriveRoots() override {
        ++rootsAsked;
        return roots;
    }
    platform::DriveType DriveTypeOf(const std::filesystem::path& path) override {
        if (onDriveTypeAsked) {
            onDriveTypeAsked();
        }
        for (const auto& [prefix, type] : typeByFolderPrefix) {
            if (platform::Utf8FromPath(path).starts_with(prefix)) {
                return type;
            }
        }
        return platform::DriveType::Fixed;
    }
    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path&) override {
        if (!reportsSize) {
            return std::nullopt;
        }
        return freeBytes;
    }
    // Answers the window's eject in place of the system's services, when set.
    std::function<platform::EjectResult(const std::filesystem::path&)> eject;
    platform::EjectResult Eject(const std::filesystem::path& root) override {
        return eject ? eject(root) : app::Volumes::Eject(root);
    }
    // What the window asked to hear when a volume comes or goes; any thread may call it.
    std::function<void()> drivesChanged;
    std::unique_ptr<platform::DriveWatcher> WatchDrives(std::function<void()> changed) override {
        drivesChanged = std::move(changed);
        return nullptr;
    }
};

// The window's stores with the part size that the variable holds when a store is made: a fixture
// sets it before the window first asks for the store of a drive.
inline app::StoreFactory StoresOfPartSize(const std::uint64_t& partSize) {
    return [&partSize](const std::filesystem::path& root) { return store::Store(root, partSize); };
}

// The real window over the fakes, with two fixed drives attached.
struct Window {
    FakeDialogs dialogs;
    FakeMessages messages;
    FakeVolumes volumes = MakeVolumes();
    std::uint64_t partSize = store::PartSize;  // of the stores the window makes
    MainWindow form{dialogs, messages, volumes, StoresOfPartSize(partSize)};

    static FakeVolumes MakeVolumes() {
        FakeVolumes v;
        v.roots = {"/", "/media/ana/DEVICE/"};
        return v;
    }
    // Picks a drive as a person would, without the listing that the choice starts.
    void ChooseDrive(const QString& root) {
        form.driveBox->setCurrentIndex(form.driveBox->findText(root));
    }
};

}  // namespace tessaly::test
