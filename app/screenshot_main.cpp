// Pictures of the window for the documentation, made by the window's own code:
//   tessaly-screenshot FILE.png [--progress]
// Run it with QT_QPA_PLATFORM=offscreen where there is no display.
#include <QApplication>
#include <QTextStream>

#include "Unit1.h"
#include "gauge.h"
#include "naming.h"
#include "system_seams.h"
#include "tree_nodes.h"

namespace {

// A device with one image in two parts and one small image; no real drive is needed.
class SampleVolumes : public tessaly::app::SystemVolumes {
  public:
    std::vector<std::string> FixedDriveRoots() override { return {"/media/ana/DEVICE/"}; }
};

void FillSample(TForm1& form, bool progress) {
    form.ComboBox1->setCurrentIndex(0);
    form.Edit1->setText(QStringLiteral("/home/ana/images"));
    form.AddPendingEntry(QStringLiteral("/home/ana/images/archive-2019.iso"),
                         tessaly::store::PartSize + 1);
    form.AddPendingEntry(QStringLiteral("/home/ana/images/rescue.iso"), 700u << 20);
    auto* archive = tessaly::app::AddNode(*form.TreeView1, nullptr, QStringLiteral("backup.iso"));
    tessaly::app::AddNode(*form.TreeView1, archive, QStringLiteral("backup.is1"));
    tessaly::app::AddNode(*form.TreeView1, nullptr, QStringLiteral("installer.iso"))
        ->setCheckState(0, Qt::Checked);
    form.TreeView1->expandAll();
    if (progress) {
        form.ShowProgressPanel();
        form.EngageBusyLock();
        form.Panel1->setText(QStringLiteral("1/2"));
        form.Edit3->setText(QStringLiteral("archive-2019.iso"));
        form.Transfer().partTotal = 2;
        form.ApplyPartBegun(2);
        form.ApplyProgress(4150, 6320);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: tessaly-screenshot FILE.png [--progress]\n";
        return 2;
    }
    tessaly::app::QtDialogs dialogs;
    tessaly::app::QtMessages messages;
    SampleVolumes volumes;
    TForm1 form(dialogs, messages, volumes);
    form.show();
    FillSample(form, arguments.contains(QStringLiteral("--progress")));
    QApplication::processEvents();
    if (!form.grab().save(arguments.at(1), "PNG")) {
        QTextStream(stderr) << "cannot write " << arguments.at(1) << "\n";
        return 1;
    }
    return 0;
}
