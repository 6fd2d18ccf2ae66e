#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "device_window.h"
#include "support/slow_device.h"

// A slow device makes the window wait for its folder records after a sort's renames and after a
// deletion: seconds on a slow FAT stick. Meanwhile the window must go on drawing itself. A timer
// of the window looks for a folder flush under way: it can only see one when the flush waits off
// the UI thread.
namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* label;
    std::function<void(DeviceWindow&)> act;
    std::set<std::string> left;  // the store's files afterwards
    int roots;                   // and the tree's images
};

TEST(SlowFlushWindowTest, TheWindowDrawsItselfWhileSortAndDeletionWaitForTheDevice) {
    const Case cases[] = {
        {"Sort",
         [](DeviceWindow& w) {
             ChooseViewOrder(w, "Name - Descending");
             w.form.sortButton->click();
         },
         {"a.iso", "a.is1", "b.iso", "c.iso"},
         3},
        {"deletion with the Delete key",
         [](DeviceWindow& w) {
             w.messages.answerYes = true;
             w.form.libraryTree->setCurrentItem(w.form.libraryTree->topLevelItem(0));
             QTest::keyClick(w.form.libraryTree, Qt::Key_Delete);
         },
         {"b.iso", "c.iso"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceWindow w;
        w.Store({"a.iso", "a.is1", "b.iso", "c.iso"});
        w.List();
        ASSERT_EQ(w.form.libraryTree->topLevelItem(0)->text(0), "a.iso");

        SlowDevice device(0, 0, 300);
        bool seenWaiting = false;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout,
                         [&] { seenWaiting = seenWaiting || device.FolderFlushesUnderWay() > 0; });
        ticks.start(5);
        c.act(w);
        ticks.stop();

        EXPECT_TRUE(seenWaiting);
        EXPECT_EQ(FolderNames(w.store), c.left);
        EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), c.roots);
        EXPECT_FALSE(w.form.Busy());
        EXPECT_FALSE(w.form.Operations().Running());
    }
}

}  // namespace
}  // namespace tessaly::test
