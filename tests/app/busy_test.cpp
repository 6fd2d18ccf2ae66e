/*
 * Tests that an operation locks the window's controls while it runs and gives them back whichever
 * way it ends. Most tests drive a real window over fakes, while RecordingWindow stands in where
 * the exact order of calls matters. Others cover the time between Cancel and the return of the
 * handler, when the controls work again but the operation still counts as running. The last ones
 * check that the window joins its worker and applies the worker's reports on its own thread.
 */
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/centring.h"
#include "app/device_operation.h"
#include "app/long_work.h"
#include "app/operation_guard.h"
#include "fakes.h"

namespace tessaly::test {
namespace {

// The controls the lock has to disable, shared by the tests of locking and of release.
// cancelButton and sourceFolderEdit are left out because they must stay usable under the lock.
std::vector<QWidget*> LockedControls(MainWindow& f) {
    return {f.pendingList,    f.libraryTree,    f.selectFolderButton,
            f.refreshButton,  f.transferButton, f.addImageButton,
            f.copyBackButton, f.sortButton,     f.driveBox,
            f.viewOrderBox,   f.wasteBin};
}

TEST(BusyLockTest, DisablesTheElevenControlsAndOneReleaseUndoesAnyNumberOfEngagements) {
    Window w;
    MainWindow& f = w.form;
    f.EngageBusyLock();
    for (QWidget* control : LockedControls(f)) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_TRUE(f.Busy());
    EXPECT_TRUE(f.cancelButton->isEnabled());
    EXPECT_TRUE(f.sourceFolderEdit->isEnabled());

    // Engaged a second time on purpose: a lock that counted its engagements would still hold after
    // the single release below.
    f.EngageBusyLock();
    f.ReleaseBusyLock();
    for (QWidget* control : LockedControls(f)) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_FALSE(f.Busy());
}

// Records what an operation does to the window it runs in.
class RecordingWindow : public app::OperationWindow {
  public:
    QStringList calls;
    bool locked = false;
    bool panelShown = false;
    // The operation last handed to Track, null again once it has ended.
    app::DeviceOperation* tracked = nullptr;
    // The guard of the operations, and whether it still counted one as running when the window
    // heard that it ended.
    const app::OperationGuard* guard = nullptr;
    bool runningWhenEnded = false;

    void EngageBusyLock() override {
        calls << "lock";
        locked = true;
    }
    void ReleaseBusyLock() override {
        calls << "release";
        locked = false;
    }
    void ShowProgressPanel(const QString& heading) override {
        calls << "show " + heading;
        panelShown = true;
    }
    void HideProgressPanel() override {
        calls << "hide";
        panelShown = false;
    }
    // The control is dereferenced, so it must not be null. A case that gives the controls back
    // without naming a widget expects no focus call at all.
    void FocusAfter(QWidget* control) override { calls << "focus " + control->objectName(); }
    // Only the call is recorded. The null result means that nothing is really held awake, and the
    // operation has to run without a hold.
    std::unique_ptr<app::LongWork> BeginLongWork(const QString& what) override {
        calls << "awake " + what;
        return nullptr;
    }
    void Track(app::DeviceOperation* running) override {
        tracked = running;
        // A null operation tells the window that the running one has ended. The guard is asked at
        // this very moment, because a check made later could not show that it was freed before the
        // window heard of it.
        if (running == nullptr && guard != nullptr) {
            runningWhenEnded = guard->Running();
        }
    }
};

// Whatever an operation took it gives back, once: early when told, on Cancel, or when it goes,
// whichever way its handler leaves.
TEST(DeviceOperationTest, GivesBackWhatItTookOnEveryWayOut) {
    QWidget list;
    list.setObjectName("list");
    QWidget tree;
    tree.setObjectName("tree");
    struct Case {
        const char* label;
        std::function<void(app::DeviceOperation&)> steps;
        QStringList whileRunning;  // the calls up to the end of the steps
        QStringList atTheEnd;      // the calls its end adds
    };
    // The calls are compared in their exact order. An empty last list means that the steps gave
    // everything back themselves, so the operation's destruction must not do it again.
    const Case cases[] = {
        {"locked, then gone",
         [](app::DeviceOperation& o) { o.LockControls(); },
         {"lock"},
         {"release"}},
        {"progress shown, then gone",
         [&](app::DeviceOperation& o) {
             // The list is named for the focus, yet the expected end has no focus call: an
             // operation that merely goes out of scope leaves the focus alone.
             o.ShowProgress("Heading", &list);
             o.HoldAwake("The work");
         },
         {"show Heading", "lock", "awake The work"},
         {"hide", "release"}},
        {"cancelled",
         [&](app::DeviceOperation& o) {
             o.ShowProgress("Heading", &list);
             o.Cancel();
         },
         {"show Heading", "lock", "hide", "release", "focus list"},
         {}},
        {"controls back before the last word, the panel still showing",
         [&](app::DeviceOperation& o) {
             o.ShowProgress("Heading", &list);
             o.ControlsBack(&tree);
         },
         {"show Heading", "lock", "release", "focus tree"},
         {"hide"}},
        {"finished",
         [&](app::DeviceOperation& o) {
             o.ShowProgress("Heading", &list);
             o.Finish(&tree);
         },
         {"show Heading", "lock", "hide", "release", "focus tree"},
         {}},
        {"locked twice, given back once",
         [](app::DeviceOperation& o) {
             // Both locks reach the window, but the first ControlsBack gives back all there is and
             // the second finds nothing to release.
             o.LockControls();
             o.LockControls();
             o.ControlsBack();
             o.ControlsBack();
         },
         {"lock", "lock", "release"},
         {}},
        {"nothing taken", [](app::DeviceOperation&) {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app::OperationGuard guard;
        RecordingWindow window;
        window.guard = &guard;
        {
            // The operation lives in this inner block, so that the checks after it see what its
            // destruction added.
            auto operation = app::DeviceOperation::Begin(guard, window);
            ASSERT_TRUE(operation);
            EXPECT_EQ(window.tracked, operation.get());
            EXPECT_FALSE(app::DeviceOperation::Begin(guard, window));  // one at a time
            // The refused attempt must not have replaced the tracked operation or cleared it.
            EXPECT_EQ(window.tracked, operation.get());
            c.steps(*operation);
            EXPECT_EQ(window.calls, c.whileRunning);
            EXPECT_TRUE(guard.Running());
        }
        EXPECT_EQ(window.calls, c.whileRunning + c.atTheEnd);
        EXPECT_FALSE(window.locked);
        EXPECT_FALSE(window.panelShown);
        EXPECT_EQ(window.tracked, nullptr);
        EXPECT_FALSE(window.runningWhenEnded);
        EXPECT_FALSE(guard.Running());
    }
}

TEST(CentringTest, RoundsHalvesToTheEvenNeighbour) {
    // Exact halves tell this rounding from the usual one: 157.5 goes up to 158 but 144.5 down to
    // 144. The values 2.4999 and 2.5001 show that only an exact half is treated so.
    const std::pair<double, int> cases[] = {
        {157.5, 158}, {144.5, 144}, {0.5, 0},    {1.5, 2},     {-0.5, 0},
        {-1.5, -2},   {2.4999, 2},  {2.5001, 3}, {143.0, 143},
    };
    for (auto [value, expected] : cases) {
        EXPECT_EQ(app::RoundHalfEven(value), expected) << value;
    }
    // The top is (511 - 196) / 2 = 157.5, which gives 158, and the left is (786 - 497) / 2 =
    // 144.5, which gives 144, so one call meets a half in each direction.
    const auto place = app::CentredPanelPlace(786, 511, 497, 196);
    EXPECT_EQ(place.top, 158);
    EXPECT_EQ(place.left, 144);
}

TEST(ProgressPanelTest, ShowPlacesThePanelByTheOuterWindowSizeAndCancelReturnsToIdle) {
    Window w;
    MainWindow& f = w.form;
    f.show();
    const auto operation = f.BeginOperation();
    ASSERT_TRUE(operation);
    operation->ShowProgress(MainWindow::TransferHeading(), f.pendingList);

    ASSERT_TRUE(f.progressPanel->isVisible());
    EXPECT_EQ(f.progressHeading->text(), "Transmit ISO file");
    EXPECT_EQ(f.focusWidget(), f.cancelButton);
    // The frame geometry includes the title bar and borders, so a panel centred by the inner size
    // would fail here wherever the window has a frame.
    const QRect outer = f.frameGeometry();
    const auto place = app::CentredPanelPlace(outer.width(), outer.height(), 497, 196);
    EXPECT_EQ(f.progressPanel->pos(), QPoint(place.left, place.top));
    // Above the lists it overlaps, so that nothing hides it.
    const QPoint overList = f.progressPanel->geometry().topLeft() + QPoint(20, 150);
    // The point has to lie over the list, or the check of what is on top would prove nothing.
    ASSERT_TRUE(f.pendingList->geometry().contains(overList));
    // childAt gives the innermost widget at the point, which may be a child of the panel instead
    // of the panel itself.
    QWidget* top = f.childAt(overList);
    EXPECT_TRUE(top == f.progressPanel || f.progressPanel->isAncestorOf(top));

    f.cancelButton->click();

    // Given back by Cancel, while the operation still runs.
    EXPECT_TRUE(f.Operations().Running());
    EXPECT_TRUE(f.Transfer().stop);
    EXPECT_TRUE(f.progressPanel->isHidden());
    for (QWidget* control : LockedControls(f)) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The focus goes to the widget that was handed to ShowProgress.
    EXPECT_EQ(f.focusWidget(), f.pendingList);
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(CloseTest, ClosingIsNeverRefusedAndStopsOnlyARunningOperation) {
    {
        Window w;
        w.form.show();
        EXPECT_TRUE(w.form.close());
        EXPECT_FALSE(w.form.Transfer().stop);
    }
    {
        Window w;
        w.form.show();
        const auto operation = w.form.BeginOperation();
        operation->ShowProgress(MainWindow::TransferHeading(), nullptr);
        EXPECT_TRUE(w.form.close());
        // The operation still exists when close returns: closing sets the stop flag and does not
        // wait for the operation to end.
        EXPECT_TRUE(w.form.Transfer().stop);
    }
}

// A handler that started an operation is still on the stack after Cancel gave the controls back:
// nothing that changes the lists or starts something may run until it has returned.
TEST(OperationGuardTest, HandlersDoNothingWhileAnOperationIsStillOnTheStack) {
    Window w;
    MainWindow& f = w.form;
    f.AddPendingEntry("/home/ana/a.iso", 1);
    // The selected row gives the Delete key below something to remove.
    f.pendingList->setCurrentRow(0);
    {
        const auto running = f.BeginOperation();
        ASSERT_TRUE(running);
        EXPECT_FALSE(f.BeginOperation());  // a second one is refused
        EXPECT_FALSE(f.Operations().TryBegin());

        running->ShowProgress(MainWindow::TransferHeading(), nullptr);
        f.cancelButton->click();  // Cancel: controls back, operation not yet returned
        // With the button enabled again, its click does reach the handler, so only the guard can
        // hold the handler back.
        ASSERT_TRUE(f.selectFolderButton->isEnabled());

        // Each fake gets an answer that would leave a trace if its handler ran: another root in
        // the drive box, a dialog counted as asked, or a second pending entry.
        w.volumes.roots = {"/other/"};
        w.dialogs.folders.push_back(QString("/home/ana"));
        w.dialogs.isoFiles.push_back({"/home/ana/b.iso"});
        f.selectFolderButton->click();
        f.refreshButton->click();
        f.addImageButton->click();
        QTest::keyClick(f.pendingList, Qt::Key_Delete);

        EXPECT_EQ(w.dialogs.folderAsked, 0);
        EXPECT_EQ(w.dialogs.isoAsked, 0);
        EXPECT_EQ(f.driveBox->itemText(0), "/");
        EXPECT_EQ(f.pendingList->count(), 1);
    }
    // The guard is free once the operation above has gone out of scope. The result is not kept, so
    // the guard is free again for the click that follows.
    EXPECT_TRUE(f.Operations().TryBegin());
    f.selectFolderButton->click();
    // The folder queued above was not used up by the refused click, so this one gets it.
    EXPECT_EQ(w.dialogs.folderAsked, 1);
    EXPECT_EQ(f.sourceFolderEdit->text(), "/home/ana");
}

// A worker that writes until it is told to stop.
class StoppableWorker : public QThread {
  public:
    // The stop flag is held by reference and belongs to the window, so the thread must end before
    // the window's members go. The finished flag is shared, so the test can still read it when
    // both are gone.
    StoppableWorker(const std::atomic<bool>& stop, std::shared_ptr<std::atomic<bool>> finished)
        : stop_(stop), finished_(std::move(finished)) {}

  protected:
    void run() override {
        while (!stop_) {
            QThread::yieldCurrentThread();
        }
        *finished_ = true;
    }

  private:
    const std::atomic<bool>& stop_;
    std::shared_ptr<std::atomic<bool>> finished_;
};

TEST(WorkerTest, DestroyingTheWindowStopsAndJoinsItsWorker) {
    auto w = std::make_unique<Window>();
    w->form.show();
    // A flag left set would let the worker end at once, and the test would no longer show that the
    // window stops it.
    w->form.Transfer().stop = false;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_unique<StoppableWorker>(w->form.Transfer().stop, finished);
    worker->start();
    // The thread is already running when the window takes ownership of it, so from here the window
    // has to stop and join it.
    w->form.Work().Adopt(std::move(worker));

    // A thread destroyed while running aborts the program; the window joins it first.
    w.reset();
    // The worker sets this as its last act, so true means that its loop was left through the stop
    // flag.
    EXPECT_TRUE(*finished);
}

TEST(WorkerTest, ReportsFromTheWorkerThreadAreAppliedInOrder) {
    Window w;
    MainWindow& f = w.form;
    f.Transfer().partTotal = 3;
    f.Transfer().partCounter = 0;
    std::thread worker([&f] {
        auto post = [&f](auto apply) {
            // A queued call waits in the event queue of the window's thread, so the worker touches
            // no widget itself.
            QMetaObject::invokeMethod(&f, apply, Qt::QueuedConnection);
        };
        post([&f] { f.ApplyPartBegun(1); });
        post([&f] { f.ApplyProgress(1000, 5000); });
        post([&f] { f.ApplyPartBegun(2); });
        post([&f] { f.ApplyProgress(2000, 10000); });
    });
    // Joining first makes sure that all four reports are queued before the checks, which then see
    // that none has been applied.
    worker.join();
    // Nothing is applied outside the UI thread's loop.
    EXPECT_EQ(f.Transfer().partCounter, 0);
    EXPECT_EQ(f.imageGauge->progress(), 0);
    // Runs the queued calls in the order they were posted.
    QCoreApplication::processEvents();

    EXPECT_EQ(f.Transfer().partCounter, 2);
    EXPECT_EQ(f.partCountLabel->text(), "2/3");
    // The last report wins: ApplyProgress(2000, 10000) puts its first number on the total gauge
    // and its second on the image gauge.
    EXPECT_EQ(f.totalGauge->progress(), 2000);
    EXPECT_EQ(f.imageGauge->progress(), 10000);
}

}  // namespace
}  // namespace tessaly::test
