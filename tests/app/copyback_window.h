#pragma once

#include <QDir>
#include <QObject>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/tree_nodes.h"
#include "fakes.h"
#include "store/split_writer.h"
#include "support/temp_dir.h"

// Failure messages show texts as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// The window set up for "<<<": a device drive and a source directory in temporary folders.
namespace tessaly::test {

inline QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(Utf8Of(path));
}

// Answers the free bytes of every volume with one figure, and remembers the paths asked for.
class RoomByPath : public FakeVolumes {
  public:
    std::optional<std::uint64_t> room = std::uint64_t{1} << 40;
    std::vector<std::filesystem::path> asked;

    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) override {
        asked.push_back(path);
        return room;
    }
};

// Runs at every pass over pending events. The window passes over them while it waits for a join
// on its worker, so this sees the progress panel as a person would and can press its buttons.
// Given the window, it also runs each time the panel applies a report of the worker: reports that
// arrive together are applied in one pass, and this sees each of them.
class DuringRun {
  public:
    explicit DuringRun(std::function<void()> each) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(each));
        timer_.start(0);
    }
    DuringRun(MainWindow& form, const std::function<void()>& each) : DuringRun(each) {
        QObject::connect(&form, &MainWindow::ProgressShown, &timer_, each);
    }

  private:
    QTimer timer_;
};

// Keeps a text each time it differs from the one kept last.
inline void NoteChange(QStringList& seen, const QString& text) {
    if (seen.isEmpty() || seen.back() != text) {
        seen << text;
    }
}

struct CopyBackWindow {
    FakeDialogs dialogs;
    FakeMessages messages;
    RoomByPath volumes;
    std::uint64_t partSize;
    MainWindow form{dialogs, messages, volumes, StoresOfPartSize(partSize)};
    TempDir device;
    TempDir pc;
    std::filesystem::path store = device / "_iso";
    std::filesystem::path back = pc / "back";  // the source directory

    explicit CopyBackWindow(std::uint64_t partSizeOfStores) : partSize(partSizeOfStores) {
        const QString root = PathText(device.path()) + QDir::separator();
        volumes.roots = {root.toStdString()};
        form.refreshButton->click();
        form.driveBox->setCurrentIndex(form.driveBox->findText(root));
        std::filesystem::create_directories(store);
        std::filesystem::create_directories(back);
        form.sourceFolderEdit->setText(PathText(back));
    }

    // Writes the file into the store as the split writer does; the stored files' names, own
    // file first.
    std::vector<std::string> Transfer(const std::filesystem::path& source) {
        store::WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = partSize;
        store::WriteObserver quiet;
        const store::WriteResult written = store::WriteImage(request, quiet);
        EXPECT_EQ(written.Outcome(), store::WriteOutcome::Complete)
            << (written.error ? written.error->Message() : "");
        return written.storedFiles;
    }

    // Nodes of the library tree, as the listing adds them.
    QTreeWidgetItem* Node(const std::string& name, bool ticked, QTreeWidgetItem* parent = nullptr) {
        QTreeWidgetItem* node =
            app::AddNode(*form.libraryTree, parent, QString::fromStdString(name));
        node->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        return node;
    }
    // An image's root with a node for each part file.
    QTreeWidgetItem* Image(const std::vector<std::string>& storedFiles, bool ticked) {
        QTreeWidgetItem* root = Node(storedFiles.front(), ticked);
        for (std::size_t i = 1; i < storedFiles.size(); ++i) {
            Node(storedFiles[i], false, root);
        }
        return root;
    }

    void Click() { form.copyBackButton->click(); }

    QStringList Entries() const {
        QStringList texts;
        for (int i = 0; i < form.pendingList->count(); ++i) {
            texts << form.pendingList->item(i)->text();
        }
        return texts;
    }
    MainWindow::Marker MarkerOf(int row) const {
        return static_cast<MainWindow::Marker>(
            form.pendingList->item(row)->data(MainWindow::kMarkerRole).toInt());
    }
    // Every name in the source directory, hidden ones included.
    std::set<std::string> BackNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(back)) {
            names.insert(Utf8Of(entry.path().filename()));
        }
        return names;
    }
    // The run is over and the window idle again.
    void ExpectIdle() {
        EXPECT_TRUE(form.progressPanel->isHidden());
        EXPECT_FALSE(form.Busy());
        EXPECT_FALSE(form.Operations().Running());
    }
};

}  // namespace tessaly::test
