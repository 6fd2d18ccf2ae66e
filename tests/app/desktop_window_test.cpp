// The window with the desktop's services on a private bus (tests/desktop starts them): logind
// holds off sleep while work runs, UDisks2 ejects a real FAT32 volume, the notification service
// hears of long work that ended unseen.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "device_window.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The inhibitors logind holds, as "who what mode".
std::vector<std::string> HeldInhibitors() {
    std::vector<std::string> held;
    sd_bus* bus = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_open_system(&bus) < 0 ||
        sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") < 0) {
        ADD_FAILURE() << "logind's ListInhibitors failed: "
                      << (error.message ? error.message : "no bus");
    } else if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        std::uint32_t uid = 0, pid = 0;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
            held.push_back(std::string(who) + " " + what + " " + mode);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return held;
}

const std::vector<std::string> kHeld = {"Tessaly sleep:idle block"};

std::vector<std::string> LogLines(const fs::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

#define TESSALY_NEED_ENV(var, name)                                                   \
    const char* var = Env(name);                                                      \
    if (var == nullptr) {                                                             \
        GTEST_SKIP() << name " is not set: run through tests/desktop, which sets it"; \
    }

// Answers the box that ends a transfer as told, and calls back when a box comes.
struct DoneMessages : FakeMessages {
    app::DoneAnswer doneAnswer = app::DoneAnswer::Ok;
    int doneAsked = 0;
    std::function<void()> onBox;
    void Inform(QWidget* parent, const app::Message& message) override {
        FakeMessages::Inform(parent, message);
        if (onBox) {
            onBox();
        }
    }
    app::DoneAnswer InformDone(QWidget* parent, const app::Message& message) override {
        ++doneAsked;
        Inform(parent, message);
        return doneAnswer;
    }
};

struct ServiceWindow {
    FakeDialogs dialogs;
    DoneMessages messages;
    FakeVolumes volumes;
    MainWindow form{dialogs, messages, volumes};
    TempDir pc;
    QString root;

    explicit ServiceWindow(const fs::path& device) : root(Text(device) + "/") {
        volumes.roots = {root.toStdString()};
        volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        form.refreshButton->click();
        fs::create_directories(device / "_iso");
    }
    void List() {
        form.driveBox->setCurrentIndex(form.driveBox->findText(root));
        form.DriveChosen();
    }
};

// Runs the work that start begins and returns the inhibitors held the first time the current
// image's bar moved (a failure when it never moved); with cancel, Cancel is pressed then.
std::vector<std::string> HeldOnceItMoves(MainWindow& form, bool cancel,
                                         const std::function<void()>& start) {
    std::vector<std::string> during;
    bool seen = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || form.imageGauge->progress() == 0) {
            return;
        }
        seen = true;
        during = HeldInhibitors();
        if (cancel) {
            form.cancelButton->click();
        }
    });
    watch.start();
    start();
    watch.stop();
    EXPECT_TRUE(seen) << "the bar never moved while the work ran";
    return during;
}

// Sleep is held off while a transfer runs and released when it ends, however it ends; the window
// lives on, so a leaked inhibitor would show.
TEST(DesktopWindowTest, SleepIsHeldOffExactlyWhileATransferRuns) {
    TESSALY_NEED_ENV(bus, "DBUS_SYSTEM_BUS_ADDRESS");
    struct Case {
        const char* label;
        bool cancel;
        bool sourceGone;  // the second image's source vanishes: the run fails on it
        const char* box;  // the box the run ends with, if any
    };
    const Case cases[] = {
        {"completed", false, false, "Ok Done"},
        {"cancelled", true, false, nullptr},
        {"failed", false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir device;
        ServiceWindow w(device.path());
        w.form.show();
        w.List();
        ASSERT_TRUE(HeldInhibitors().empty());
        // Large and sparse: the writing lasts long enough to be seen, and costs no disk.
        const fs::path big = w.pc / "big.iso";
        MakeSparseFile(big, c.cancel ? (1ULL << 30) : (8ULL << 20));
        w.form.AddPendingEntry(Text(big), 0);
        w.form.AddPendingEntry(Text(w.pc / "gone.iso"), 0);
        if (!c.sourceGone) {
            WriteText(w.pc / "gone.iso", "small");
        }

        std::vector<std::string> atBox;
        w.messages.onBox = [&] { atBox = HeldInhibitors(); };
        const std::vector<std::string> during =
            HeldOnceItMoves(w.form, c.cancel, [&] { w.form.transferButton->click(); });
        EXPECT_EQ(during, kHeld);
        if (c.box != nullptr) {
            ASSERT_FALSE(w.messages.shown.isEmpty());
            EXPECT_EQ(w.messages.shown.front(), c.box);
            EXPECT_TRUE(atBox.empty()) << "still held under the box that ends the work";
        }
        if (c.sourceGone) {
            ASSERT_FALSE(w.messages.shown.isEmpty());
            EXPECT_TRUE(w.messages.shown.front().contains("was not stored"));
        }
        EXPECT_TRUE(HeldInhibitors().empty());
    }
}

// The same for the other work that reads or writes whole images: a copy-back and a checksum,
// each completed and cancelled.
TEST(DesktopWindowTest, SleepIsHeldOffExactlyWhileACopyBackOrAChecksumRuns) {
    TESSALY_NEED_ENV(bus, "DBUS_SYSTEM_BUS_ADDRESS");
    struct Case {
        const char* label;
        bool copyBack;  // otherwise the checksum from the tree's menu
        bool cancel;
    };
    const Case cases[] = {
        {"copy-back", true, false},
        {"copy-back cancelled", true, true},
        {"checksum", false, false},
        {"checksum cancelled", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir device;
        ServiceWindow w(device.path());
        MakeSparseFile(device.path() / "_iso" / "big.iso", c.cancel ? (1ULL << 30) : (8ULL << 20));
        w.form.show();
        w.List();
        ASSERT_EQ(w.form.libraryTree->topLevelItemCount(), 1);
        ASSERT_TRUE(HeldInhibitors().empty());

        QTreeWidgetItem* image = w.form.libraryTree->topLevelItem(0);
        const std::unique_ptr<QMenu> menu = w.form.TreeMenu(image);
        ASSERT_TRUE(menu);
        const std::vector<std::string> during = HeldOnceItMoves(w.form, c.cancel, [&] {
            if (c.copyBack) {
                w.form.sourceFolderEdit->setText(Text(w.pc.path()));
                image->setCheckState(0, Qt::Checked);
                w.form.copyBackButton->click();
            } else {
                menu->actions().at(0)->trigger();
            }
        });
        EXPECT_EQ(during, kHeld);
        EXPECT_TRUE(HeldInhibitors().empty());
        if (!c.cancel) {
            if (c.copyBack) {
                EXPECT_EQ(fs::file_size(w.pc.path() / "big.iso"), 8U << 20);
            } else {
                EXPECT_NE(w.form.ChecksumShown(), nullptr);
            }
        }
    }
}

// The control beside the drive box: reachable with the keyboard, described, disabled without a
// drive and while busy; it ejects the chosen device's volume (Unmount, then PowerOff of its
// drive), and the drive list follows when the device goes.
TEST(DesktopWindowTest, TheEjectControlEjectsTheChosenDevice) {
    TESSALY_NEED_ENV(mountPoint, "TESSALY_TEST_EJECT_ROOT");
    TESSALY_NEED_ENV(log, "TESSALY_TEST_UDISKS_LOG");
    TESSALY_NEED_ENV(block, "TESSALY_TEST_UDISKS_BLOCK");
    TESSALY_NEED_ENV(drive, "TESSALY_TEST_UDISKS_DRIVE");
    fs::remove(log);
    ServiceWindow w(mountPoint);
    w.form.show();
    QToolButton* eject = w.form.EjectButton();
    ASSERT_NE(eject, nullptr);
    EXPECT_FALSE(eject->accessibleName().isEmpty());
    EXPECT_FALSE(eject->toolTip().isEmpty());
    EXPECT_TRUE(eject->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(eject->isEnabled()) << "no drive is chosen";

    w.List();
    EXPECT_TRUE(eject->isEnabled());
    w.form.EngageBusyLock();
    EXPECT_FALSE(eject->isEnabled()) << "busy";
    w.form.ReleaseBusyLock();
    ASSERT_TRUE(eject->isEnabled());

    // The device goes once ejected, and the drive list is told so.
    w.volumes.roots.clear();
    eject->setFocus();
    QTest::keyClick(eject, Qt::Key_Space);

    EXPECT_EQ(LogLines(log), (std::vector<std::string>{std::string(block) + " Unmount",
                                                       std::string(drive) + " PowerOff"}));
    ASSERT_FALSE(w.messages.shown.isEmpty());
    EXPECT_EQ(w.messages.shown.back(), "Safe to unplug");
    EXPECT_TRUE(w.messages.boxes.back().detail.contains("can be unplugged"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.form.driveBox->count() == 0; }, 5000));
    EXPECT_FALSE(eject->isEnabled());
}

// "Eject" in the box that ends a transfer ejects the device the images went to; OK does not.
TEST(DesktopWindowTest, TheEjectChoiceOfOkDoneEjectsTheDevice) {
    TESSALY_NEED_ENV(mountPoint, "TESSALY_TEST_EJECT_ROOT");
    TESSALY_NEED_ENV(log, "TESSALY_TEST_UDISKS_LOG");
    TESSALY_NEED_ENV(block, "TESSALY_TEST_UDISKS_BLOCK");
    TESSALY_NEED_ENV(drive, "TESSALY_TEST_UDISKS_DRIVE");
    for (const app::DoneAnswer answer : {app::DoneAnswer::Ok, app::DoneAnswer::Eject}) {
        const bool ejects = answer == app::DoneAnswer::Eject;
        SCOPED_TRACE(ejects ? "Eject" : "OK");
        fs::remove(log);
        ServiceWindow w(mountPoint);
        w.messages.doneAnswer = answer;
        w.List();
        const std::string name = ejects ? "eject.iso" : "ok.iso";
        WriteText(w.pc / name, "an image");
        w.form.AddPendingEntry(Text(w.pc / name), 0);
        w.form.transferButton->click();

        EXPECT_EQ(w.messages.doneAsked, 1);
        EXPECT_TRUE(fs::exists(fs::path(mountPoint) / "_iso" / name));
        if (ejects) {
            EXPECT_EQ(LogLines(log), (std::vector<std::string>{std::string(block) + " Unmount",
                                                               std::string(drive) + " PowerOff"}));
            EXPECT_EQ(w.messages.shown.back(), "Safe to unplug");
        } else {
            EXPECT_TRUE(LogLines(log).empty());
            EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
        }
    }
}

// Long work that ends while the window is in the background: the notification service hears of
// it (tests/desktop reads what it heard).
TEST(DesktopWindowTest, LongWorkEndingUnseenSendsANotice) {
    TESSALY_NEED_ENV(session, "DBUS_SESSION_BUS_ADDRESS");
    TempDir device;
    ServiceWindow w(device.path());
    w.form.SetNoticeAfter(std::chrono::milliseconds(0));
    w.List();
    WriteText(w.pc / "notice.iso", "an image");
    w.form.AddPendingEntry(Text(w.pc / "notice.iso"), 0);
    ASSERT_FALSE(w.form.isActiveWindow());
    w.form.transferButton->click();
    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
}

}  // namespace
}  // namespace tessaly::test
