// The real window, headless, driven as a person would for one benchmark step; run as a child of
// tessaly-bench so that its time and peak memory are its own. Prints "key value" lines.
//
//   tessaly-bench-window transfer DEVICE SOURCE      ">>>" of one pending file
//   tessaly-bench-window copyback DEVICE IMAGE DIR   "<<<" of one ticked image into DIR
//   tessaly-bench-window list DEVICE ROUNDS          the drive choice's listing into the tree
//   tessaly-bench-window sort DEVICE                 "Sort" of the listed store
//   tessaly-bench-window idle DEVICE MS              nothing, for MS milliseconds
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/main_window.h"
#include "app/seams.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoDialogs : public tessaly::app::Dialogs {
  public:
    std::optional<QString> ChooseFolder(QWidget*) override { return std::nullopt; }
    QStringList ChooseIsoFiles(QWidget*, const QString&) override { return {}; }
    std::optional<QString> ChooseChecksumFile(QWidget*) override { return std::nullopt; }
};

// Boxes are noted, never shown; every question is answered Yes.
class NotedMessages : public tessaly::app::Messages {
  public:
    QStringList shown;
    void Inform(QWidget*, const tessaly::app::Message& message) override { shown << message.text; }
    bool AskYesNo(QWidget*, const QString& text) override {
        shown << text;
        return true;
    }
    tessaly::app::ReplaceAnswer AskReplace(QWidget*, const QString&, const QString&) override {
        return tessaly::app::ReplaceAnswer::Yes;
    }
};

// One fixed drive, the benchmark's device folder, with room for anything.
class OneDrive : public tessaly::app::Volumes {
  public:
    std::string root;
    std::vector<std::string> FixedDriveRoots() override { return {root}; }
    tessaly::platform::DriveType DriveTypeOf(const fs::path&) override {
        return tessaly::platform::DriveType::Fixed;
    }
    std::optional<std::uint64_t> FreeBytes(const fs::path&) override { return 1ULL << 50; }
};

// The longest gap between ticks of a 10 ms timer on the UI thread: how long the window could not
// answer a person.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        last_ = Clock::now();
        longest_ = {};
        timer_.start(10);
    }
    double StopMs() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        timer_.stop();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

  private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "tessaly-bench-window: %s\n", message.c_str());
    std::exit(1);
}

struct Bench {
    NoDialogs dialogs;
    NotedMessages messages;
    OneDrive volumes;
    MainWindow form{dialogs, messages, volumes};
    StallMeter meter;

    explicit Bench(const fs::path& device) {
        volumes.root = device.string() + "/";
        form.refreshButton->click();  // Refresh: the drive list
        form.driveBox->setCurrentIndex(
            form.driveBox->findText(QString::fromStdString(volumes.root)));
    }
    void List() { form.DriveChosen(); }

    // Runs the step from within the event loop, as a click would, with the stall meter on; its
    // seconds and the longest stall.
    void Measure(const std::function<void()>& step) {
        double seconds = 0;
        double stallMs = 0;
        QTimer::singleShot(0, [&] {
            meter.Start();
            const auto start = Clock::now();
            step();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // A tick or two after the step, so that a stall at its very end is seen.
            QTimer::singleShot(30, [&] {
                stallMs = meter.StopMs();
                QCoreApplication::quit();
            });
        });
        QCoreApplication::exec();
        std::printf("seconds %.6f\nstall_ms %.3f\n", seconds, stallMs);
    }
    void ExpectShown(const QString& text) {
        if (messages.shown != QStringList{text}) {
            Die("expected \"" + text.toStdString() +
                "\", the window said: " + messages.shown.join(" | ").toStdString());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt wants one; a private folder of this user keeps it from warning.
        const fs::path runtime =
            fs::temp_directory_path() / ("tessaly-bench-runtime-" + std::to_string(::getuid()));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    QApplication application(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        Die("usage: transfer|copyback|list|choose|idle|sort DEVICE ...");
    }
    Bench bench(args[1]);
    bench.form.show();
    const std::string& step = args[0];
    if (step == "transfer" && args.size() == 3) {
        bench.List();
        bench.form.AddPendingEntry(QString::fromStdString(args[2]), 0);
        bench.Measure([&] { bench.form.transferButton->click(); });
        bench.ExpectShown(QStringLiteral("Ok Done"));
    } else if (step == "copyback" && args.size() == 4) {
        bench.List();
        const auto found =
            bench.form.libraryTree->findItems(QString::fromStdString(args[2]), Qt::MatchExactly);
        if (found.size() != 1) {
            Die("the image is not in the tree: " + args[2]);
        }
        found.front()->setCheckState(0, Qt::Checked);
        bench.form.sourceFolderEdit->setText(QString::fromStdString(args[3]));
        bench.Measure([&] { bench.form.copyBackButton->click(); });
        bench.ExpectShown(QStringLiteral("Ok Done"));
    } else if (step == "list" && args.size() == 3) {
        // The best of a few listings, each filling the tree anew and drawn once.
        double best = 1e9;
        for (int round = 0; round < std::stoi(args[2]); ++round) {
            const auto start = Clock::now();
            bench.List();
            QCoreApplication::processEvents();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        int nodes = bench.form.libraryTree->topLevelItemCount();
        for (int i = 0; i < bench.form.libraryTree->topLevelItemCount(); ++i) {
            nodes += bench.form.libraryTree->topLevelItem(i)->childCount();
        }
        std::printf("seconds %.6f\nnodes %d\n", best, nodes);
        if (!bench.messages.shown.isEmpty()) {
            Die("the listing said: " + bench.messages.shown.join(" | ").toStdString());
        }
    } else if (step == "choose" && args.size() == 2) {
        // Choosing the drive as a person does: the reading of its store, then the tree.
        bench.Measure([&] { bench.List(); });
        int nodes = bench.form.libraryTree->topLevelItemCount();
        for (int i = 0; i < bench.form.libraryTree->topLevelItemCount(); ++i) {
            nodes += bench.form.libraryTree->topLevelItem(i)->childCount();
        }
        std::printf("nodes %d\n", nodes);
        if (!bench.messages.shown.isEmpty()) {
            Die("the listing said: " + bench.messages.shown.join(" | ").toStdString());
        }
    } else if (step == "idle" && args.size() == 3) {
        // Nothing runs: what the machine itself costs the meter (other processes, the scheduler).
        const int ms = std::stoi(args[2]);
        bench.Measure([ms] {
            QEventLoop wait;
            QTimer::singleShot(ms, &wait, &QEventLoop::quit);
            wait.exec();
        });
    } else if (step == "sort" && args.size() == 2) {
        bench.List();
        // Descending view order, so that every file moves.
        bench.form.viewOrderBox->setCurrentIndex(bench.form.viewOrderBox->count() - 1);
        bench.form.ViewOrderChosen();
        bench.Measure([&] { bench.form.sortButton->click(); });
        // A volume that orders its entries itself (ext4) gets every file moved as on FAT32, and
        // then the note that the order did not hold.
        const bool unordered =
            bench.messages.shown.size() == 1 &&
            bench.messages.shown.front().contains("does not keep a directory order");
        if (!unordered) {
            bench.ExpectShown(QStringLiteral("Sort OK"));
        }
        std::printf("unordered %d\n", unordered ? 1 : 0);
    } else {
        Die("unknown step or wrong arguments: " + step);
    }
    return 0;
}
