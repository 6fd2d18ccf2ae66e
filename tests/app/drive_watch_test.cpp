#include <QDialog>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "device_window.h"

namespace tessaly::test {
namespace {

QStringList DriveList(const MainWindow& form) {
    QStringList items;
    for (int i = 0; i < form.driveBox->count(); ++i) {
        items << form.driveBox->itemText(i);
    }
    return items;
}

std::string Shown(const QStringList& items) {
    return items.join(QLatin1Char(' ')).toStdString();
}

// Reports a change as the platform's watcher does: from a thread of its own.
void ReportFromAnotherThread(FakeVolumes& volumes) {
    ASSERT_TRUE(volumes.drivesChanged) << "the window does not watch the drives";
    std::thread watcher(volumes.drivesChanged);
    watcher.join();
}

// The device's store listed in the tree, then a volume comes or goes.
TEST(DriveWatchTest, TheDriveListFollowsAndKeepsAChosenDriveThatStays) {
    struct Case {
        const char* what;
        bool choose;                     // the device drive is chosen (and listed) first
        std::vector<std::string> after;  // "DEVICE" stands for the device's root
        bool stillChosen;
    };
    const Case cases[] = {
        {"another drive comes", true, {"/", "DEVICE", "/mnt/new/"}, true},
        {"another drive goes", true, {"DEVICE"}, true},
        {"the chosen drive goes", true, {"/", "/mnt/new/"}, false},
        {"nothing chosen", false, {"/mnt/new/", "DEVICE"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceWindow w;
        w.Store({"a.iso"});
        w.volumes.roots = {"/", w.root.toStdString()};
        w.form.refreshButton->click();
        if (c.choose) {
            w.List();
            ASSERT_EQ(TreeLines(*w.form.libraryTree), QStringList{"a.iso"});
        }
        QStringList expected;
        w.volumes.roots.clear();
        for (const std::string& root : c.after) {
            w.volumes.roots.push_back(root == "DEVICE" ? w.root.toStdString() : root);
            expected << QString::fromStdString(w.volumes.roots.back());
        }
        int typesAsked = 0;
        w.volumes.onDriveTypeAsked = [&] { ++typesAsked; };

        ReportFromAnotherThread(w.volumes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return DriveList(w.form) == expected; }, 5000))
            << Shown(DriveList(w.form));
        EXPECT_EQ(w.form.DeviceRoot().toStdString(),
                  c.stillChosen ? w.root.toStdString() : std::string());
        EXPECT_EQ(Shown(TreeLines(*w.form.libraryTree)), c.stillChosen ? "a.iso" : "");
        EXPECT_EQ(typesAsked, 0) << "the drive list's own filling started a listing";
        EXPECT_TRUE(w.messages.shown.isEmpty()) << Shown(w.messages.shown);
    }
}

// A mount table that never rests (an automounter, containers, other programs' volumes) still
// lets the list follow: the changes keep coming faster than the list's wait, and a new drive
// shows up while they do.
TEST(DriveWatchTest, FollowsAMountTableThatNeverRests) {
    DeviceWindow w;
    w.volumes.roots = {"/"};
    w.form.refreshButton->click();
    w.volumes.roots = {"/", "/mnt/new/"};
    bool followed = false;
    for (int report = 0; report < 30 && !followed; ++report) {
        ReportFromAnotherThread(w.volumes);
        QTest::qWait(50);
        followed = DriveList(w.form) == QStringList{"/", "/mnt/new/"};
    }
    EXPECT_TRUE(followed) << Shown(DriveList(w.form));
}

// A device the window ejected is gone for it at once: its drive leaves the list and its tree
// clears, even while the system still lists the drive (Wine never stops). It is offered again
// once the system has let it go and lists it anew, or when Refresh asks for the list.
TEST(DriveWatchTest, AnEjectedDriveLeavesTheListAtOnce) {
    DeviceWindow w;
    w.Store({"a.iso"});
    const QString device = w.root;
    w.volumes.roots = {"/", device.toStdString()};
    std::vector<std::filesystem::path> ejected;
    w.volumes.eject = [&](const std::filesystem::path& root) {
        ejected.push_back(root);
        return platform::EjectResult{platform::EjectOutcome::Ejected, "It can be unplugged.", {}};
    };
    w.form.refreshButton->click();
    w.List();
    ASSERT_EQ(TreeLines(*w.form.libraryTree), QStringList{"a.iso"});

    w.form.EjectChosenDevice();
    ASSERT_EQ(ejected.size(), 1U);
    ASSERT_FALSE(w.messages.shown.isEmpty());
    EXPECT_EQ(w.messages.shown.back(), "Safe to unplug");
    EXPECT_EQ(DriveList(w.form), QStringList{"/"});
    EXPECT_TRUE(w.form.DeviceRoot().isEmpty());
    EXPECT_TRUE(TreeLines(*w.form.libraryTree).isEmpty());
    EXPECT_FALSE(w.form.EjectButton()->isEnabled());

    // The system still lists it: a change of another drive keeps it out.
    w.volumes.roots = {"/", device.toStdString(), "/mnt/new/"};
    ReportFromAnotherThread(w.volumes);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return DriveList(w.form) == QStringList{"/", "/mnt/new/"};
        },
        5000))
        << Shown(DriveList(w.form));

    // Refresh is a request for what the system lists.
    w.form.refreshButton->click();
    EXPECT_EQ(DriveList(w.form), (QStringList{"/", device, "/mnt/new/"}));

    // Ejected again, unplugged (the system lets it go), and plugged in: it is a device again.
    w.List();
    w.form.EjectChosenDevice();
    EXPECT_EQ(DriveList(w.form), (QStringList{"/", "/mnt/new/"}));
    w.volumes.roots = {"/", "/mnt/new/"};
    const int asked = w.volumes.rootsAsked;
    ReportFromAnotherThread(w.volumes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.volumes.rootsAsked > asked; }, 5000));
    w.volumes.roots = {"/", device.toStdString(), "/mnt/new/"};
    ReportFromAnotherThread(w.volumes);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return DriveList(w.form) == QStringList{"/", device, "/mnt/new/"};
        },
        5000))
        << Shown(DriveList(w.form));
}

// The eject control is given back with the other controls when an operation ends, however it
// ended, not only when the drive choice changes.
TEST(DriveWatchTest, TheEjectControlComesBackAfterEveryOperation) {
    struct Case {
        const char* what;
        std::function<void(DeviceWindow&)> run;
    };
    const Case cases[] = {
        {"the listing of the chosen drive", [](DeviceWindow&) {}},
        {"a transfer",
         [](DeviceWindow& w) {
             const TempDir pc;
             w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
             WriteText(pc / "pc.iso", "an image");
             w.form.AddPendingEntry(Text(pc / "pc.iso"), 0);
             w.form.transferButton->click();
             ASSERT_TRUE(std::filesystem::exists(w.store / "pc.iso")) << Shown(w.messages.shown);
         }},
        {"a sort", [](DeviceWindow& w) { w.form.sortButton->click(); }},
        {"an ejection the system refused",
         [](DeviceWindow& w) {
             w.volumes.eject = [](const std::filesystem::path&) {
                 return platform::EjectResult{platform::EjectOutcome::Busy, "It is in use.", {}};
             };
             w.form.EjectChosenDevice();
             ASSERT_FALSE(w.messages.shown.isEmpty());
             EXPECT_EQ(w.messages.shown.back(), "The device was not ejected");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceWindow w;
        w.Store({"a.iso", "b.iso"});
        w.List();
        ASSERT_EQ(w.form.DeviceRoot().toStdString(), w.root.toStdString());
        ASSERT_NO_FATAL_FAILURE(c.run(w));
        EXPECT_FALSE(w.form.Operations().Running());
        EXPECT_TRUE(w.form.driveBox->isEnabled());
        EXPECT_TRUE(w.form.EjectButton()->isEnabled()) << Shown(w.messages.shown);
    }
}

// While an operation runs, or a dialog waits for an answer, the list stays as it is; it follows
// once they are over.
TEST(DriveWatchTest, WaitsForARunningOperationAndAnOpenDialog) {
    for (const bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "dialog" : "operation");
        DeviceWindow w;
        w.List();
        const QStringList before = DriveList(w.form);
        auto operation = w.form.Operations().TryBegin();
        ASSERT_TRUE(operation);
        QDialog question(&w.form);
        if (dialog) {
            operation.reset();
            question.setModal(true);
            question.show();
            ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget(); }, 5000));
        }
        w.volumes.roots.push_back("/mnt/new/");

        ReportFromAnotherThread(w.volumes);
        QTest::qWait(1000);  // several times the window's settling delay
        EXPECT_EQ(Shown(DriveList(w.form)), Shown(before));
        EXPECT_EQ(w.form.DeviceRoot().toStdString(), w.root.toStdString());

        operation.reset();
        question.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return DriveList(w.form).size() == 2; }, 5000));
        EXPECT_EQ(Shown(DriveList(w.form)), Shown({w.root, "/mnt/new/"}));
        EXPECT_EQ(w.form.DeviceRoot().toStdString(), w.root.toStdString());
    }
}

}  // namespace
}  // namespace tessaly::test
