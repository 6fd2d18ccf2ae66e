// Pictures of the window for the documentation, made by the window's own code:
//   tessaly-screenshot FILE.png [--progress] [--device FOLDER]
// With --device the window lists the _iso folder of FOLDER, as choosing that drive does, in place
// of the sample library. Run it with QT_QPA_PLATFORM=offscreen where there is no display.
#include <QApplication>
#include <QTextStream>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/gauge.h"
#include "app/main_window.h"
#include "app/system_seams.h"
#include "app/tree_nodes.h"
#include "store/naming.h"

namespace {

// A device with one image in two parts and one small image; no real drive is needed.
class SampleVolumes : public tessaly::app::SystemVolumes {
  public:
    SampleVolumes(std::string root, bool sample) : root_(std::move(root)), sample_(sample) {}
    std::vector<std::string> FixedDriveRoots() override { return {root_}; }
    std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) override {
        return sample_ ? std::optional<std::uint64_t>(std::uint64_t{57} << 30)
                       : SystemVolumes::FreeBytes(path);
    }

  private:
    std::string root_;
    bool sample_;
};

// Long enough that the progress panel's name field shows it elided.
const QString kLongName = QStringLiteral("archive-2019-full-backup-of-the-office-server.iso");

// The sample's operation, when it shows the progress panel; it lasts until the picture is taken.
std::unique_ptr<tessaly::app::DeviceOperation> FillSample(MainWindow& form, bool progress,
                                                          bool listDevice) {
    form.driveBox->setCurrentIndex(0);
    form.sourceFolderEdit->setText(QStringLiteral("/home/ana/images"));
    form.AddPendingEntry(QStringLiteral("/home/ana/images/") + kLongName,
                         tessaly::store::PartSize + 1);
    form.AddPendingEntry(QStringLiteral("/home/ana/images/rescue.iso"), 700u << 20);
    if (listDevice) {
        form.DriveChosen();
    } else {
        auto* archive =
            tessaly::app::AddNode(*form.libraryTree, nullptr, QStringLiteral("backup.iso"));
        tessaly::app::AddNode(*form.libraryTree, archive, QStringLiteral("backup.is1"));
        tessaly::app::AddNode(*form.libraryTree, nullptr, QStringLiteral("installer.iso"))
            ->setCheckState(0, Qt::Checked);
        form.ShowDeviceFigures(2);
    }
    form.libraryTree->expandAll();
    std::unique_ptr<tessaly::app::DeviceOperation> operation;
    if (progress) {
        operation = form.BeginOperation();
        operation->ShowProgress(MainWindow::TransferHeading(), form.libraryTree);
        form.imageCountLabel->setText(QStringLiteral("1/2"));
        form.imageNameField->setText(kLongName);
        form.Transfer().partTotal = 2;
        form.ApplyPartBegun(2);
        form.ApplyProgress(4150, 6320);
    }
    return operation;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr)
            << "usage: tessaly-screenshot FILE.png [--progress] [--device FOLDER]\n";
        return 2;
    }
    const qsizetype device = arguments.indexOf(QStringLiteral("--device"));
    if (device >= 0 && device + 1 >= arguments.size()) {
        QTextStream(stderr) << "--device needs a folder\n";
        return 2;
    }
    tessaly::app::QtDialogs dialogs;
    tessaly::app::QtMessages messages;
    SampleVolumes volumes(device >= 0 ? arguments.at(device + 1).toStdString() + "/"
                                      : std::string("/media/ana/DEVICE/"),
                          device < 0);
    MainWindow form(dialogs, messages, volumes);
    form.show();
    const auto shown =
        FillSample(form, arguments.contains(QStringLiteral("--progress")), device >= 0);
    QApplication::processEvents();
    if (!form.grab().save(arguments.at(1), "PNG")) {
        QTextStream(stderr) << "cannot write " << arguments.at(1) << "\n";
        return 1;
    }
    return 0;
}
