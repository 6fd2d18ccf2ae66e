// The library tree's checksum actions: an image's checksum, and the images checked against a
// checksum file. Both read from the device on a worker while the progress panel shows, under the
// busy lock.
#include "app/checksum_action.h"

#include <QMenu>
#include <QPointer>

#include <optional>

#include "app/checksum_box.h"
#include "app/error_text.h"
#include "app/gauge.h"
#include "app/main_window.h"
#include "app/progress_pacer.h"
#include "app/tree_nodes.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "store/checksum_check.h"
#include "store/checksum_file.h"
#include "store/store.h"

namespace {

namespace store = tessaly::store;
using tessaly::platform::DigestAlgorithm;

using tessaly::app::kBarFull;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Checksum files name their algorithm: SHA1SUMS, MD5SUMS, name.md5; the rest are SHA-256.
DigestAlgorithm AlgorithmOfFile(const QString& path) {
    // The folder part is cut off first, so a directory called md5 has no say. The sha1 test comes
    // before the md5 one: SHA1SUMS.md5 is taken as SHA-1.
    const QString name = QString::fromStdString(tessaly::store::FileName(path.toStdString()));
    if (name.contains(QStringLiteral("sha1"), Qt::CaseInsensitive)) {
        return DigestAlgorithm::Sha1;
    }
    if (name.contains(QStringLiteral("md5"), Qt::CaseInsensitive)) {
        return DigestAlgorithm::Md5;
    }
    return DigestAlgorithm::Sha256;
}

// One line of the report for one verdict. An entry for some other file gives an empty string,
// which CheckAgainstFile leaves out; NoName has no name to show and gives the line number instead.
QString VerdictLine(const store::ImageVerdict& verdict) {
    const QString name = Q(verdict.name);
    switch (verdict.verdict) {
        case store::Verdict::Ok:
            return name + QStringLiteral(": OK");
        case store::Verdict::Failed:
            return name + QStringLiteral(": FAILED");
        case store::Verdict::NotOnDevice:
            return name + QStringLiteral(": not on the device");
        case store::Verdict::Unchecked:
            return name + QStringLiteral(": FAILED, not read: ") +
                   (verdict.error ? tessaly::app::ErrorText(*verdict.error) : QString());
        case store::Verdict::NoName:
            return QStringLiteral("line %1: a checksum without a file name").arg(verdict.line);
        case store::Verdict::OtherFile:
            break;
    }
    return {};
}

// Reports the reading of the images, from the worker, to the progress panel: the image begun,
// and both bars, the run's counting the images read before.
class PanelReadObserver : public store::ChecksumCheckObserver {
  public:
    // Each report is applied on the UI thread, in the order sent.
    using BegunReport = std::function<void(const QString& image)>;
    using ProgressReport = std::function<void(tessaly::app::ProgressValues values)>;

    PanelReadObserver(const tessaly::app::Worker& worker, int images, BegunReport begun,
                      ProgressReport progress)
        : worker_(worker),
          images_(images),
          begun_(std::move(begun)),
          progress_(std::move(progress)) {}

    void ImageBegun(const std::string& image) override {
        ++begunCount_;
        // The closure takes copies of the callback and the name, since it runs later on the UI
        // thread, when the caller's string may be gone.
        worker_.Post([report = begun_, name = Q(image)] { report(name); });
        pacer_.Forget();
    }
    void Measured(std::uint64_t total) override { total_ = total; }
    void Progress(std::uint64_t done) override {
        const int file = tessaly::app::ProgressOf(0, done, total_, total_).file;
        // The image being read is counted in begunCount_ already, hence the less one. With the
        // third of four images half read, the run stands at (2 + 0.5) / 4, or 62.5% of kBarFull.
        // The two max calls keep a report before the first ImageBegun from going negative and a
        // list without images from dividing by zero.
        const int run = (kBarFull * std::max(begunCount_ - 1, 0) + file) / std::max(images_, 1);
        const tessaly::app::ProgressValues values{run, file};
        if (pacer_.Offer(values)) {
            worker_.Post([report = progress_, values] { report(values); });
        }
    }

  private:
    const tessaly::app::Worker& worker_;
    int images_;
    BegunReport begun_;
    ProgressReport progress_;
    int begunCount_ = 0;
    std::uint64_t total_ = 0;
    tessaly::app::ProgressPacer pacer_;
};

}  // namespace

namespace tessaly::app {

ChecksumAction::ChecksumAction(MainWindow& window) : window_(window) {}

tessaly::app::ChecksumBox* ChecksumAction::Shown() const {
    return checksumBox_.data();
}

// Sets up the panel, runs the work and finishes the operation on both ways out, so the callers
// show their results with the controls given back. The work writes its result into the caller's
// variables, which are read once this returns.
bool ChecksumAction::RunChecksumWork(
    tessaly::app::DeviceOperation& operation, const QString& firstImage, int images,
    const std::function<void(store::ChecksumCheckObserver&)>& work) {
    operation.ShowProgress(QStringLiteral("Checksum ISO file"), window_.libraryTree);
    // Reading a large image takes as long as writing it: sleep is held off meanwhile.
    operation.HoldAwake(QStringLiteral("The reading of the device"));
    tessaly::app::ResetBar(*window_.totalGauge);
    tessaly::app::ResetBar(*window_.imageGauge);
    window_.imageNameField->setText(firstImage);
    window_.imageCountLabel->setText(QStringLiteral("0/%1").arg(images));
    window_.partCountLabel->setText(QString());

    int begun = 0;
    // Both callbacks hold references to this function's locals, so the reports have to be applied
    // before it returns.
    PanelReadObserver observer(
        window_.worker_, images,
        [&](const QString& image) {
            ++begun;
            window_.imageNameField->setText(image);
            window_.imageCountLabel->setText(QStringLiteral("%1/%2").arg(begun).arg(images));
            // Puts the total bar where the finished images leave it, even if the pacer held back
            // their last report: the second of four images starts at a quarter.
            window_.totalGauge->setProgress(kBarFull * (begun - 1) / std::max(images, 1));
            window_.imageGauge->setProgress(0);
        },
        [&](tessaly::app::ProgressValues values) {
            window_.imageGauge->setProgress(values.file);
            window_.totalGauge->setProgress(values.total);
        });
    window_.worker_.Run([&] { work(observer); }, tessaly::app::Worker::Input::Taken);
    // The flag decides, not the outcome of the work: a stop that comes after the last byte was
    // read still discards the result, and the callers then return without a message.
    if (window_.transfer_.stop) {
        // Cancel has given the controls back already; a close leaves them to be given back here.
        operation.Finish(window_.libraryTree);
        return false;
    }
    window_.totalGauge->setProgress(kBarFull);
    operation.EndWork(QStringLiteral("The reading of the device is done."));
    operation.Finish(window_.libraryTree);
    return true;
}

void ChecksumAction::ChecksumImage(const QString& image) {
    const auto begun = window_.BeginOnDevice(
        QStringLiteral("No device drive is chosen: there is nothing to read."));
    if (!begun) {
        return;
    }
    const store::Store& device = begun->store;
    const std::string name = image.toStdString();
    std::optional<store::HashResult> result;
    // The worker gets its own copies of the store and the name, while result is shared by
    // reference and read here after the run.
    const bool ran = RunChecksumWork(
        *begun->operation, image, 1, [&, device, name](store::ChecksumCheckObserver& observer) {
            observer.ImageBegun(name);
            result = device.Hash(name, DigestAlgorithm::Sha256, &window_.transfer_.stop, observer);
        });
    if (!ran || !result) {
        return;
    }
    switch (result->outcome) {
        case store::HashOutcome::Done: {
            // A box from an earlier checksum is closed first, so that checksumBox_ refers to the
            // newest one. show() does not block: the method returns with the box still open.
            if (checksumBox_) {
                checksumBox_->close();
            }
            auto* box = new tessaly::app::ChecksumBox(image, QStringLiteral("SHA-256"),
                                                      Q(result->hex), &window_);
            checksumBox_ = box;
            box->show();
            return;
        }
        case store::HashOutcome::Incomplete:
            window_.Report(tessaly::app::IconFor(result->error->kind),
                           tessaly::app::ErrorText(*result->error));
            return;
        case store::HashOutcome::Failed:
            window_.Report(tessaly::app::IconFor(result->error->kind),
                           image + QStringLiteral(" could not be read:\n") +
                               tessaly::app::ErrorText(*result->error));
            return;
        case store::HashOutcome::Stopped:
            return;
    }
}

// Chooses the file, parses it, has the store check the images, then words the verdicts. The image
// passed in does not limit the check; it is the first name on the panel and is looked for in the
// file, so that its absence can be reported.
void ChecksumAction::CheckAgainstFile(const QString& image) {
    const auto begun = window_.BeginOnDevice(
        QStringLiteral("No device drive is chosen: there is nothing to check."));
    if (!begun) {
        return;
    }
    const std::optional<QString> file = window_.dialogs_.ChooseChecksumFile(&window_);
    window_.FocusAfter(window_.libraryTree);
    if (!file || file->isEmpty()) {
        return;
    }
    const DigestAlgorithm algorithm = AlgorithmOfFile(*file);
    const auto list =
        store::ReadChecksumFile(tessaly::platform::PathFromUtf8(file->toStdString()), algorithm);
    if (!list) {
        window_.Report(tessaly::app::IconFor(list.error().kind),
                       QStringLiteral("The checksum file cannot be read:\n") +
                           tessaly::app::ErrorText(list.error()));
        return;
    }
    int images = 0;
    bool namesImage = false;
    // Counts the entries that name images, for the panel's count and the share of each image in
    // the total bar: five entries of which three name images give 3. A name listed twice counts
    // twice. The comparison with the chosen image is exact, letter case included.
    for (const store::ChecksumEntry& entry : list.value().entries) {
        const std::string_view named = store::ChecksumFileName(entry.name);
        images += store::IsImageFileName(named) ? 1 : 0;
        namesImage = namesImage || named == image.toStdString();
    }
    const store::Store& device = begun->store;
    std::optional<store::ChecksumCheck> check;
    const bool ran = RunChecksumWork(
        *begun->operation, image, images, [&, device](store::ChecksumCheckObserver& observer) {
            check =
                device.CheckChecksums(list.value(), algorithm, &window_.transfer_.stop, observer);
        });
    if (!ran || !check || check->stopped) {
        return;
    }
    if (check->error) {
        window_.Report(tessaly::app::IconFor(check->error->kind),
                       tessaly::app::ErrorText(*check->error));
        return;
    }
    QStringList lines;
    int checked = 0;
    int failed = 0;
    for (const store::ImageVerdict& verdict : check->verdicts) {
        const QString line = VerdictLine(verdict);
        if (!line.isEmpty()) {
            lines << line;
        }
        // An image that could not be read counts as checked and as failed, like a mismatch; one
        // not on the device, a nameless line or another file changes neither count. Three OK, one
        // mismatch, one unread and one absent give checked 5 and failed 2.
        checked += verdict.verdict == store::Verdict::Ok ? 1 : 0;
        if (verdict.verdict == store::Verdict::Failed ||
            verdict.verdict == store::Verdict::Unchecked) {
            ++checked;
            ++failed;
        }
    }
    for (const store::ChecksumProblem& problem : list.value().problems) {
        lines << QStringLiteral("line %1: %2").arg(problem.line).arg(Q(problem.text));
    }
    if (!namesImage) {
        lines << image + QStringLiteral(": the checksum file has no line for it");
    }
    const QString title = QString(tessaly::platform::AlgorithmTitle(algorithm).data());
    // A failed image outranks the rest. With none, a list that checked nothing, had problem lines
    // or lacks the chosen image gets Refuse; otherwise Tell. An absent image beside checked ones
    // does not change the choice, but its line is in the text.
    if (failed > 0) {
        // The path and the title go into one arg call, which fills both places in a single pass,
        // so a path that holds %4 is left as it is.
        window_.Fail(QStringLiteral("%1 of %2 images do not match %3 (%4):")
                         .arg(failed)
                         .arg(checked)
                         .arg(*file, title),
                     lines.join(QLatin1Char('\n')));
    } else if (checked == 0 || !list.value().problems.empty() || !namesImage) {
        window_.Refuse(
            QStringLiteral("%1 images checked against %2 (%3):").arg(checked).arg(*file, title),
            lines.join(QLatin1Char('\n')));
    } else {
        window_.Tell(
            QStringLiteral("%1 images checked against %2 (%3):").arg(checked).arg(*file, title),
            lines.join(QLatin1Char('\n')));
    }
}

}  // namespace tessaly::app
