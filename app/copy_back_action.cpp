// "<<<": the ticked images copied back from the device, each joined into one file of the source
// directory and listed in the pending list.
#include "app/copy_back_action.h"

#include <QElapsedTimer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/error_text.h"
#include "app/main_window.h"
#include "app/message_details.h"
#include "app/path_rules.h"
#include "app/progress_pacer.h"
#include "app/tree_nodes.h"
#include "platform/paths.h"
#include "store/copy_back_plan.h"
#include "store/image_status.h"
#include "store/join.h"
#include "store/measure.h"
#include "store/reason.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
namespace store = tessaly::store;
using tessaly::app::IsNodeChecked;
using tessaly::app::kBarFull;
using tessaly::app::ResetBar;
using tessaly::platform::JoinPath;
using tessaly::platform::PathFromUtf8;

struct CopyBackRun {
    explicit CopyBackRun(store::Store device) : store(std::move(device)) {}

    QList<QTreeWidgetItem*> nodes;
    store::Store store;
    QString sourceDirectory;
    int ticked = 0;                           // ticked nodes of any kind
    std::vector<tessaly::Error> notComplete;  // ticked images left out, each with what is missing
    QStringList kept;                         // images whose file in the source directory was kept
    // The ticked images as the store plans their copy: which are copied, and the room they take
    // (100% of the total bar).
    store::CopyBackPlan plan;
    QStringList sameFile;     // images left out: in a folder that ignores case, another's file
    bool replaceAll = false;  // "Yes to all": replace without asking again
    int imagesDone = 0;
    std::uint64_t bytesDone = 0;
};

// Counts every ticked node, and has the store plan the copy-back of the ticked images: the room is
// the size of the files the status rule gives each complete one, exactly what the join will read.
// An image that is not complete is not copied and needs no room, nor one whose name differs from
// an earlier one's only in case where the source directory ignores case (see PlanTargets).
void EstimateRun(CopyBackRun& run) {
    std::vector<std::string> images;
    for (QTreeWidgetItem* node : run.nodes) {
        if (!IsNodeChecked(*node)) {
            continue;
        }
        ++run.ticked;
        std::string image = node->text(0).toStdString();
        if (store::IsImageFileName(image)) {
            images.push_back(std::move(image));
        }
    }
    run.plan = store::PlanCopyBack(run.store, images);
    store::PlanTargets(run.plan, PathFromUtf8(run.sourceDirectory.toStdString()));
}

// The plan's entry for a ticked image; nothing for another spelling of an image planned already
// (a store that ignores case), which is copied under the first.
const store::PlannedImage* PlannedFor(const CopyBackRun& run, const std::string& image) {
    for (const store::PlannedImage& planned : run.plan.images) {
        if (planned.name == image) {
            return &planned;
        }
    }
    return nullptr;
}

// Reports the join of one image, from the worker, to the progress panel. A report is posted
// whenever it changes what the panel shows: the bars follow each slice the device has taken.
class PanelJoinObserver : public store::JoinObserver {
  public:
    PanelJoinObserver(MainWindow& form, std::uint64_t finishedTotal, std::uint64_t runTotal)
        : form_(form), finishedTotal_(finishedTotal), runTotal_(runTotal) {}

    void Measured(int fileCount, std::uint64_t imageTotal) override {
        imageTotal_ = imageTotal;
        Post([&form = form_, fileCount] {
            form.Transfer().partTotal = fileCount;
            form.ApplyPartBegun(0);
        });
    }

    void FileBegun(int partCounter, int /*fileCount*/) override {
        Post([&form = form_, partCounter] { form.ApplyPartBegun(partCounter); });
    }

    void Block(std::uint64_t targetSize) override {
        const auto values =
            tessaly::app::ProgressOf(finishedTotal_, targetSize, runTotal_, imageTotal_);
        if (pacer_.Offer(values)) {
            Post([&form = form_, values] { form.ApplyProgress(values.total, values.file); });
        }
    }

  private:
    void Post(std::function<void()> apply) { form_.Work().Post(std::move(apply)); }

    MainWindow& form_;
    std::uint64_t finishedTotal_;
    std::uint64_t runTotal_;
    std::uint64_t imageTotal_ = 0;
    tessaly::app::ProgressPacer pacer_{std::chrono::milliseconds(0)};
};

using tessaly::app::ReplaceAnswer;

// Asks before a join replaces a file of the image's name in the source directory; Yes when there
// is none, or after "Yes to all".
ReplaceAnswer AskBeforeReplacing(MainWindow& form, tessaly::app::Messages& messages,
                                 CopyBackRun& run, const fs::path& target) {
    std::error_code error;
    const fs::file_status there = fs::symlink_status(target, error);
    if (run.replaceAll || !fs::exists(there)) {
        return ReplaceAnswer::Yes;
    }
    const QString name = QString::fromStdString(tessaly::platform::Utf8FromPath(target));
    QString detail = QStringLiteral("The copy from the device takes its place.");
    if (const auto size = store::FileSizeOf(target)) {
        detail = QStringLiteral(
                     "The file there holds %1; the copy from the device takes its "
                     "place.")
                     .arg(tessaly::app::SizeText(size.value()));
    }
    const ReplaceAnswer answer = messages.AskReplace(
        &form, QStringLiteral("%1 already exists. Replace it?").arg(name), detail);
    if (answer == ReplaceAnswer::YesToAll) {
        run.replaceAll = true;
    }
    return answer;
}

struct RunEnd {
    bool stopped = false;
    QString image;                        // the image whose join failed
    std::optional<tessaly::Error> error;  // the file operation that ended the run

    static RunEnd Stopped() { return {true, {}, std::nullopt}; }
    static RunEnd Failed(QString image, tessaly::Error error) {
        return {false, std::move(image), std::move(error)};
    }
};

// Joins the ticked images in index order, each into the source directory, and lists each one
// joined. An image that is not complete is left out and noted; the run ends at the first stop or
// failure, and images joined before keep their files and entries.
RunEnd JoinTickedImages(MainWindow& form, CopyBackRun& run, tessaly::app::Messages& messages) {
    TransferState& state = form.Transfer();
    std::uint64_t& finishedTotal = run.bytesDone;
    int& imagesDone = run.imagesDone;
    for (QTreeWidgetItem* node : run.nodes) {
        if (state.stop) {
            return RunEnd::Stopped();
        }
        if (!IsNodeChecked(*node)) {
            continue;
        }
        form.imageCountLabel->setText(QStringLiteral("%1/%2").arg(imagesDone + 1).arg(run.ticked));
        ResetBar(*form.imageGauge);
        const QString image = node->text(0);
        // A ticked part node joins nothing by itself; its image is joined from its root.
        if (!store::IsImageFileName(image.toStdString())) {
            continue;
        }
        const store::PlannedImage* planned = PlannedFor(run, image.toStdString());
        if (planned == nullptr) {
            continue;
        }
        if (planned->sameFileAs) {
            run.sameFile << QStringLiteral("%1 (%2)").arg(
                image, QString::fromStdString(*planned->sameFileAs));
            continue;
        }
        if (planned->error) {
            return RunEnd::Failed(image, *planned->error);
        }
        if (!planned->Copied()) {
            run.notComplete.push_back(planned->NotCopiedError());
            continue;
        }
        form.imageNameField->setText(image);

        const fs::path target = tessaly::app::CopyBackTarget(run.sourceDirectory, image);
        switch (AskBeforeReplacing(form, messages, run, target)) {
            case ReplaceAnswer::Yes:
            case ReplaceAnswer::YesToAll:
                break;
            case ReplaceAnswer::No:
                run.kept << image;
                continue;
            case ReplaceAnswer::Cancel:
                return RunEnd::Stopped();
        }
        // The join runs on the worker; the window only applies its reports meanwhile.
        PanelJoinObserver observer(form, finishedTotal, run.plan.roomNeeded);
        store::JoinResult joined;
        form.Work().Run(
            [&, name = image.toStdString()] {
                joined = run.store.Join(name, target, observer, &state.stop);
            },
            tessaly::app::Worker::Input::Taken);
        switch (joined.outcome) {
            case store::JoinOutcome::Complete:
                break;
            case store::JoinOutcome::Incomplete:
                // Planned whole, but no longer so when the join came to it.
                run.notComplete.push_back(joined.error.value_or(store::MakeError(
                    std::string(), image.toStdString(), store::Reason::Incomplete)));
                continue;
            case store::JoinOutcome::Stopped:
                return RunEnd::Stopped();
            case store::JoinOutcome::Failed:
            case store::JoinOutcome::Refused:
                return RunEnd::Failed(image, joined.error.value_or(tessaly::MakeError(
                                                 tessaly::platform::Utf8FromPath(target),
                                                 "the image could not be joined")));
        }
        finishedTotal += joined.imageTotal;
        form.ApplyProgress(form.totalGauge->progress(), kBarFull);
        form.AddPendingEntry(QString::fromStdString(tessaly::platform::Utf8FromPath(target)),
                             joined.targetSize);
        ++imagesDone;
    }
    return {};
}

}  // namespace

namespace tessaly::app {

fs::path CopyBackTarget(const QString& sourceDirectory, const QString& image) {
    return JoinPath(PathFromUtf8(sourceDirectory.toStdString()), image.toStdString());
}

CopyBackAction::CopyBackAction(MainWindow& window) : window_(window) {}

void CopyBackAction::Run() {
    const auto begun = window_.BeginOnDevice();
    if (!begun) {
        return;
    }
    const QString sourceDirectory = window_.sourceFolderEdit->text();
    if (sourceDirectory.isEmpty() || window_.libraryTree->topLevelItemCount() == 0) {
        return;
    }
    const QString& root = begun->root;
    CopyBackRun run(begun->store);
    run.sourceDirectory = sourceDirectory;
    run.nodes = tessaly::app::NodesInIndexOrder(*window_.libraryTree);
    EstimateRun(run);
    if (run.ticked == 0) {
        window_.Refuse(QStringLiteral("Please select an iso file"));
        return;
    }
    // The plan's room against the source folder's volume. One that does not report its size has
    // no room to offer, unless the run takes none.
    const std::optional<std::uint64_t> freeBytes =
        window_.volumes_.FreeBytes(PathFromUtf8(run.sourceDirectory.toStdString()));
    const store::Room room = run.plan.RoomIn(freeBytes);
    if (room == store::Room::TooLittle ||
        (room == store::Room::Unreported && run.plan.roomNeeded > 0)) {
        window_.Refuse(QStringLiteral("Disk Overflow !"),
                       RoomDetail(run.plan.roomNeeded, freeBytes, run.sourceDirectory));
        return;
    }

    QElapsedTimer took;
    took.start();
    tessaly::app::DeviceOperation& operation = *begun->operation;
    operation.ShowProgress(MainWindow::TransferHeading(), window_.pendingList);
    window_.ClearPendingList();
    operation.HoldAwake(QStringLiteral("The copy back from the device"));
    ResetBar(*window_.totalGauge);

    const RunEnd end = JoinTickedImages(window_, run, window_.messages_);
    // Sleep may come once the device is read: the boxes that follow wait for a person.
    operation.EndWork();
    if (!end.stopped && (end.error || !run.notComplete.empty()) && window_.DeviceRemoved()) {
        // An image the device no longer shows whole is no image "not complete on the device".
        const QString image = end.error ? end.image : window_.imageNameField->text();
        QStringList known;
        if (run.imagesDone > 0) {
            known << (run.imagesDone == 1
                          ? QStringLiteral("The image copied back before it went is in the "
                                           "pending list.")
                          : QStringLiteral("The %1 images copied back before it went are in the "
                                           "pending list.")
                                .arg(run.imagesDone));
        }
        known << QStringLiteral(
                     "%1 was not copied back; a file of its name in %2 was left as "
                     "it was. Copying back only reads the device: its images are as "
                     "they were.")
                     .arg(image, run.sourceDirectory);
        window_.ReportRemoval(QStringLiteral("the copy back of %1").arg(image), known, false);
        window_.FocusAfter(window_.pendingList);
        return;
    }
    if (!run.notComplete.empty() && !end.stopped) {
        window_.Report(tessaly::app::IconFor(run.notComplete),
                       QStringLiteral("Not copied back, not complete on the device:\n") +
                           tessaly::app::ErrorLines(run.notComplete));
    }
    if (end.stopped) {
        // Cancel has given the controls back already; a close leaves them to be given back here.
        operation.Finish(window_.pendingList);
        window_.ShowDeviceFigures();
        return;
    }
    if (end.error) {
        operation.ControlsBack();
        window_.Report(tessaly::app::IconFor(end.error->kind),
                       end.image + QStringLiteral(" was not copied back:\n") +
                           tessaly::app::ErrorText(*end.error));
        operation.Finish(window_.pendingList);
        window_.ShowDeviceFigures();
        return;
    }
    window_.totalGauge->setProgress(kBarFull);
    // Read before the run's last word: a device gone by now took nothing of what was copied
    // back, and that word says so.
    window_.ShowDeviceFigures();
    QString goneNote;
    if (window_.DeviceRemoved()) {
        goneNote = QStringLiteral(
                       "The device was removed from %1 once the images were copied back; what "
                       "was copied back is whole.")
                       .arg(root);
        window_.ForgetRemovedDevice(false);
    }
    const auto withNote = [&](const QString& detail) {
        return goneNote.isEmpty() ? detail
               : detail.isEmpty() ? goneNote
                                  : detail + QStringLiteral("\n\n") + goneNote;
    };
    operation.ControlsBack();
    if (!run.kept.isEmpty() && !window_.transfer_.stop) {
        window_.Tell(QStringLiteral("Not copied back, the file in the source folder was kept:\n") +
                         run.kept.join(QStringLiteral("\n")),
                     withNote({}));
    }
    if (!run.sameFile.isEmpty() && !window_.transfer_.stop) {
        window_.Report(
            tessaly::app::MessageIcon::Warning,
            QStringLiteral("Not copied back, the source folder ignores letter case and an "
                           "image of the same name was copied back:\n") +
                run.sameFile.join(QStringLiteral("\n")),
            withNote({}));
    }
    if (!window_.transfer_.stop && run.notComplete.empty() && run.kept.isEmpty() &&
        run.sameFile.isEmpty()) {
        window_.Tell(QStringLiteral("Ok Done"),
                     withNote(tessaly::app::DoneDetail(run.imagesDone, run.bytesDone,
                                                       std::chrono::milliseconds(took.elapsed()))));
    }
    operation.Finish(window_.pendingList);
}

}  // namespace tessaly::app
