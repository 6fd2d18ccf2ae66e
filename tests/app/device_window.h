#pragma once

#include <QDir>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "support/temp_dir.h"

// The window with a device drive whose root is a temporary folder (or a given mount point), for
// the tests of the device side.
namespace tessaly::test {

inline QString Text(const std::filesystem::path& path) {
    return QString::fromStdString(Utf8Of(path));
}

struct DeviceWindow : Window {
    TempDir folder;
    std::filesystem::path device;
    QString root;
    std::filesystem::path store;

    // The device is the given folder, or a fresh temporary one; its _iso folder is made unless
    // told otherwise. The drive list holds it as its only fixed drive, not yet chosen, its root
    // ending in the system's separator as a drive's does ("E:\" on Windows).
    explicit DeviceWindow(std::filesystem::path at = {}, bool makeStore = true)
        : device(at.empty() ? folder.path() : at),
          root(Text(device) + QDir::separator()),
          store(device / "_iso") {
        volumes.roots = {root.toStdString()};
        form.refreshButton->click();
        if (makeStore) {
            std::filesystem::create_directories(store);
        }
    }

    // Chooses the device drive as a person would.
    void List() {
        ChooseDrive(root);
        form.DriveChosen();
    }
    // Stored files, each holding its own name.
    void Store(std::initializer_list<const char*> names) const {
        for (const char* name : names) {
            WriteText(store / PathOf(name), name);
        }
    }
};

// The tree in index order: roots as they are, part nodes indented by two spaces.
inline QStringList TreeLines(const QTreeWidget& tree) {
    QStringList lines;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = tree.topLevelItem(i);
        lines << root->text(0);
        for (int j = 0; j < root->childCount(); ++j) {
            lines << "  " + root->child(j)->text(0);
        }
    }
    return lines;
}

inline void ChooseViewOrder(DeviceWindow& w, const QString& order) {
    w.form.viewOrderBox->setCurrentIndex(w.form.viewOrderBox->findText(order));
    w.form.ViewOrderChosen();
}

// The given names in the order the list holds them, others left out.
inline std::vector<std::string> Among(const std::vector<std::string>& all,
                                      const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found), [&](const std::string& n) {
        return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
    });
    return found;
}

}  // namespace tessaly::test
