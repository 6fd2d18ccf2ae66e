/*
 * Checks how the window compares paths and reacts to a chosen folder or drive. The path rules are
 * called directly with pairs of strings, so those tests need no window. The other tests build the
 * real window over fakes: each queues the dialog answers or drive roots first, clicks the button,
 * then reads the edit field, the drive box and the recorded messages. No path here has to exist,
 * since the answers come from the fakes.
 */
#include <gtest/gtest.h>

#include "app/path_rules.h"
#include "fakes.h"

namespace tessaly::test {
namespace {

// The comparison works on the text alone. The bare root is the edge case: "/" equals "//", yet it
// must not shrink to an empty string, or it would equal "".
TEST(PathRulesTest, SameFolderIgnoresTrailingSeparatorsButNotLetterCase) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"/media/ana/DEVICE", "/media/ana/DEVICE/", true},
        {"/media/ana/DEVICE//", "/media/ana/DEVICE", true},
        {"/media/ana/DEVICE/_iso", "/media/ana/DEVICE/_iso", true},
        {"/media/ana/DEVICE/_ISO", "/media/ana/DEVICE/_iso", false},
        {"/media/ana/device", "/media/ana/DEVICE/", false},
        {"/media/ana/DEVICE/_iso/sub", "/media/ana/DEVICE/_iso", false},
        {"/", "/", true},
        {"/", "//", true},
        {"", "/", false},
#ifdef _WIN32
        {"E:/_iso", "E:\\_iso\\", true},
        {"/media/ana/DEVICE\\_iso", "/media/ana/DEVICE/_iso", true},
        {"E:/_iso", "E:\\_ISO", false},
#else
        // A backslash is part of a name on Linux.
        {"/media/ana/DEVICE\\_iso", "/media/ana/DEVICE/_iso", false},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::SameFolder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(PathRulesTest, AFileLiesDirectlyInTheRootOnlyWithoutAFolderBetween) {
    struct Case {
        std::string_view file;
        bool inRoot;
    };
    // Ends in a separator, as the roots in the drive list do. A file may add one more, so
    // "DEVICE//a.iso" still counts, while "DEVICE///a.iso" does not.
    const std::string_view root = "/media/ana/DEVICE/";
    const Case cases[] = {
        {"/media/ana/DEVICE/a.iso", true},
        {"/media/ana/DEVICE//a.iso", true},  // the root with one more separator
        {"/media/ana/DEVICE///a.iso", false},
        {"/media/ana/DEVICE/_iso/a.iso", false},
        {"/media/ana/DEVICE/other/a.iso", false},
        {"/media/ana/device/a.iso", false},
        {"/media/ana/a.iso", false},
        {"a.iso", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::LiesDirectlyIn(c.file, root), c.inRoot) << c.file;
    }
    // The folder part keeps its final separator, and a bare file name has an empty one.
    EXPECT_EQ(app::FolderPart("/x/y/a.iso"), "/x/y/");
    EXPECT_EQ(app::FolderPart("a.iso"), "");
}

// Select with the device drive /media/ana/DEVICE/ chosen (or none), then one folder picked.
TEST(SelectTest, ChecksTheChosenFolderAgainstTheDeviceAndNetworkDrives) {
    struct Case {
        const char* drive;  // "" for none chosen
        const char* folder;
        const char* message;  // "" for none
        const char* edit1After;
    };
    // With a drive chosen, only its root and its _iso folder are refused; deeper, sibling or
    // differently cased folders pass. The last row is a dialog that answers with an empty path,
    // which empties the field without a message, unlike a cancelled one.
    const Case cases[] = {
        {"/media/ana/DEVICE/", "/media/ana/DEVICE", "Same Directory Name", ""},
        {"/media/ana/DEVICE/", "/media/ana/DEVICE/", "Same Directory Name", ""},
        {"/media/ana/DEVICE/", "/media/ana/DEVICE/_iso", "Same Directory Name", ""},
        {"/media/ana/DEVICE/", "/media/ana/DEVICE/_iso/sub", "", "/media/ana/DEVICE/_iso/sub"},
        {"/media/ana/DEVICE/", "/media/ana/DEVICE/_ISO", "", "/media/ana/DEVICE/_ISO"},
        {"/media/ana/DEVICE/", "/media/ana/DEVICE/other", "", "/media/ana/DEVICE/other"},
        {"", "/media/ana/DEVICE", "", "/media/ana/DEVICE"},
        {"", "/mnt/share/isos", "Can not select NETWORK DRIVE", ""},
        // Both checks fail: only the first one speaks.
        {"/mnt/share/", "/mnt/share/_iso", "Same Directory Name", ""},
        {"/media/ana/DEVICE/", "", "", ""},
    };
    for (const Case& c : cases) {
        Window w;
        // The fake matches by prefix, so each folder below /mnt/share is a network one and other
        // paths count as fixed.
        w.volumes.typeByFolderPrefix["/mnt/share"] = platform::DriveType::Network;
        // The fake's roots do not include this drive, and ChooseDrive can only find a text that
        // the box already holds.
        w.form.driveBox->addItem("/mnt/share/");
        if (*c.drive != '\0') {
            w.ChooseDrive(c.drive);
            ASSERT_EQ(w.form.DeviceRoot(), c.drive);
        }
        // A leftover value shows that a refused folder empties the field instead of leaving the
        // old text.
        w.form.sourceFolderEdit->setText("/previous");
        w.dialogs.folders.push_back(QString(c.folder));

        w.form.selectFolderButton->click();

        const std::string where = std::string(c.drive) + " / " + c.folder;
        EXPECT_EQ(w.dialogs.folderAsked, 1) << where;
        EXPECT_EQ(w.form.sourceFolderEdit->text(), c.edit1After) << where;
        if (*c.message == '\0') {
            EXPECT_TRUE(w.messages.shown.isEmpty()) << where;
        } else {
            EXPECT_EQ(w.messages.shown, QStringList{c.message}) << where;
        }
    }
}

TEST(SelectTest, CancellingKeepsThePreviousFolderAndAChoiceReplacesIt) {
    Window w;
    // The empty optional stands for a cancelled dialog. Answers are used up one per click, and a
    // drained queue also reads as cancelled, so the count of three below confirms that each click
    // asked.
    w.dialogs.folders = {QString("/home/ana/images"), std::nullopt, QString("/home/ana/other")};
    w.form.selectFolderButton->click();
    EXPECT_EQ(w.form.sourceFolderEdit->text(), "/home/ana/images");
    w.form.selectFolderButton->click();
    EXPECT_EQ(w.form.sourceFolderEdit->text(), "/home/ana/images");
    w.form.selectFolderButton->click();
    EXPECT_EQ(w.form.sourceFolderEdit->text(), "/home/ana/other");
    EXPECT_EQ(w.dialogs.folderAsked, 3);
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(DriveListTest, ALongRootShowsItsBothEndsAndWholeInItsTip) {
    Window w;
    const QString root = "/media/ana/A VERY LONG VOLUME LABEL/";
    // The roots must be set before the click, because the box takes up the new list on refresh and
    // the choice then looks the root up there.
    w.volumes.roots = {root.toStdString()};
    w.form.refreshButton->click();
    w.ChooseDrive(root);

    // The shown text is shortened in the middle with an ellipsis character (U+2026), so the start
    // and the closing separator both stay visible.
    const QString shown = w.form.driveBox->ShownText();
    EXPECT_NE(shown, root);
    EXPECT_TRUE(shown.startsWith("/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(w.form.driveBox->toolTip(), root);
    EXPECT_EQ(w.form.DeviceRoot(), root);  // the choice itself is the whole text
}

}  // namespace
}  // namespace tessaly::test
