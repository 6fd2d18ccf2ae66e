// What the window says and shows: message boxes with their icons and detail lines, the status
// bar, and names fitted to their fields.
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app/message_details.h"
#include "app/name_field.h"
#include "app/system_seams.h"
#include "device_window.h"
#include "store/naming.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using app::MessageIcon;

TEST(MessageDetailsTest, SizesAndTimesReadAsAPersonReadsThem) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1,023 bytes"},
        {1024, "1.0 KiB (1,024 bytes)"},
        {3 * 1048576 + 5, "3.0 MiB (3,145,733 bytes)"},
        {store::PartSize, "4.0 GiB (4,293,918,720 bytes)"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(app::SizeText(bytes), text) << bytes;
    }
    using std::chrono::milliseconds;
    const std::pair<milliseconds, const char*> times[] = {
        {milliseconds(0), "0.0 s"},
        {milliseconds(400), "0.4 s"},
        {milliseconds(12'300), "12 s"},
        {milliseconds(125'000), "2 min 5 s"},
        {milliseconds(3'780'000), "1 h 3 min"},
    };
    for (const auto& [elapsed, text] : times) {
        EXPECT_EQ(app::DurationText(elapsed), text) << elapsed.count();
    }
}

// The boxes a person meets: the icon, the main text and the detail under it; No is the default
// button of both questions, so a stray Enter deletes and replaces nothing.
class BoxAnswer {
  public:
    // Runs `answer` on the next modal box as soon as it is open.
    explicit BoxAnswer(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                timer_.stop();
                answer_(*box);
            }
        });
        timer_.start(10);
    }

  private:
    std::function<void(QMessageBox&)> answer_;
    QTimer timer_;
};

TEST(QtMessagesTest, BoxesCarryTheirIconDetailAndDefaultButton) {
    app::QtMessages messages;
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QString detail;
        BoxAnswer answer([&](QMessageBox& box) {
            icon = box.icon();
            text = box.text();
            detail = box.informativeText();
            QTest::keyClick(&box, Qt::Key_Return);
        });
        messages.Inform(nullptr, {MessageIcon::Warning, "Disk Overflow !", "Room needed: 2 bytes"});
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(text, "Disk Overflow !");
        EXPECT_EQ(detail, "Room needed: 2 bytes");
    }
    for (const auto& [key, yes] : {std::pair{Qt::Key_Return, false}, {Qt::Key_Escape, false}}) {
        bool noIsDefault = false;
        QString text;
        BoxAnswer answer([&](QMessageBox& box) {
            noIsDefault = box.defaultButton() == box.button(QMessageBox::No);
            text = box.text();
            QTest::keyClick(&box, key);
        });
        EXPECT_EQ(messages.AskYesNo(nullptr, "Do you want to delete\rName.iso ?"), yes);
        EXPECT_TRUE(noIsDefault);
        EXPECT_EQ(text, "Do you want to delete\nName.iso ?");
    }
    const std::pair<std::function<void(QMessageBox&)>, app::ReplaceAnswer> replies[] = {
        {[](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, app::ReplaceAnswer::No},
        {[](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); },
         app::ReplaceAnswer::Cancel},
        {[](QMessageBox& box) { box.button(QMessageBox::YesToAll)->click(); },
         app::ReplaceAnswer::YesToAll},
        {[](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, app::ReplaceAnswer::Yes},
    };
    for (const auto& [reply, expected] : replies) {
        bool noIsDefault = false;
        BoxAnswer answer([&](QMessageBox& box) {
            noIsDefault = box.defaultButton() == box.button(QMessageBox::No);
            reply(box);
        });
        EXPECT_EQ(messages.AskReplace(nullptr, "a.iso already exists. Replace it?", "detail"),
                  expected);
        EXPECT_TRUE(noIsDefault);
    }
}

// A listed device on screen, so that the tree has rows, with pending files on the PC side.
struct RunWindow : DeviceWindow {
    TempDir pc;

    RunWindow() {
        form.sourceFolderEdit->setText(Text(pc.path()));
        form.show();
        List();
    }
    void Pend(const char* name, std::uint64_t size) {
        WritePatternFile(pc / name, size);
        form.AddPendingEntry(Text(pc / name), size);
    }
};

// "Disk Overflow !" says how much room the run needs and how much there is, for either way.
TEST(MessagesTest, DiskOverflowNamesTheRoomNeededAndTheRoomFree) {
    {
        RunWindow w;
        w.Pend("a.iso", 1048576);
        w.Pend("b.iso", 3);
        w.volumes.freeBytes = 1000;
        w.form.transferButton->click();
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(w.messages.boxes[0].text, "Disk Overflow !");
        EXPECT_EQ(
            w.messages.boxes[0].detail,
            "Room needed: 1.0 MiB (1,048,579 bytes)\nRoom free on " + w.root + ": 1,000 bytes");
    }
    {
        RunWindow w;
        w.Store({"img.iso"});
        w.List();
        w.form.libraryTree->topLevelItem(0)->setCheckState(0, Qt::Checked);
        w.volumes.reportsSize = false;
        w.form.copyBackButton->click();
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(w.messages.boxes[0].text, "Disk Overflow !");
        EXPECT_EQ(w.messages.boxes[0].detail, "Room needed: 7 bytes\nRoom free on " +
                                                  Text(w.pc.path()) +
                                                  ": unknown, the volume does not report its size");
    }
}

// "Ok Done" says how many images and bytes went which way and how long it took.
TEST(MessagesTest, OkDoneSaysWhatWasCopiedAndHowLong) {
    const QRegularExpression took(QStringLiteral(" copied in \\d+\\.\\d s\\.$"));
    RunWindow w;
    w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
    w.Pend("a.iso", 1048576);
    w.Pend("b.iso", 4);
    w.form.transferButton->click();
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(w.messages.boxes[0].text, "Ok Done");
    const QString sent = w.messages.boxes[0].detail;
    EXPECT_TRUE(sent.startsWith("2 images, 1.0 MiB (1,048,580 bytes) copied in "))
        << sent.toStdString();
    EXPECT_TRUE(took.match(sent).hasMatch()) << sent.toStdString();

    w.messages.boxes.clear();
    w.form.libraryTree->findItems("b.iso", Qt::MatchExactly)
        .value(0)
        ->setCheckState(0, Qt::Checked);
    fs::remove(w.pc / "b.iso");
    w.form.copyBackButton->click();
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(w.messages.boxes[0].text, "Ok Done");
    EXPECT_TRUE(w.messages.boxes[0].detail.startsWith("1 image, 4 bytes copied in "))
        << w.messages.boxes[0].detail.toStdString();
}

// Refusals warn, failures are critical; each keeps its text.
TEST(MessagesTest, RefusalsWarnAndFailuresAreCritical) {
    RunWindow w;
    w.Store({"a.iso"});
    w.List();
    w.form.copyBackButton->click();         // nothing ticked
    fs::create_directory(w.store / "a.d");  // a folder of the image's stem stays
    w.messages.answerYes = true;
    w.form.DeleteImageAtPressPoint();
    ASSERT_EQ(w.messages.boxes.size(), 2u);
    EXPECT_EQ(w.messages.boxes[0].text, "Please select an iso file");
    EXPECT_EQ(w.messages.boxes[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(w.messages.boxes[1].text.startsWith("These files could not be deleted:\n"));
    EXPECT_EQ(w.messages.boxes[1].icon, MessageIcon::Critical);
}

// The first panel shows the chosen device's images and free space after every operation; the
// last shows the version; no panel shows a placeholder address.
TEST(StatusBarTest, ShowsTheDevicesImagesAndFreeSpaceAfterEveryOperation) {
    RunWindow w;
    QLabel& figures = *w.form.StatusPanel(0);
    w.volumes.freeBytes = std::uint64_t{5} << 30;
    w.Store({"a.iso", "b.iso", "b.is1"});
    w.List();
    EXPECT_EQ(figures.text(), "2 images, 5.0 GiB free");
    EXPECT_EQ(figures.toolTip(), w.root + ": 2 images in _iso; 5.0 GiB (5,368,709,120 bytes) free");
    EXPECT_EQ(w.form.StatusPanel(2)->text(), "Ver 1.042");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(w.form.StatusPanel(i)->text().contains("://")) << i;
    }

    w.Pend("c.iso", 10);
    w.volumes.freeBytes = std::uint64_t{1} << 30;
    w.form.transferButton->click();
    EXPECT_EQ(figures.text(), "3 images, 1.0 GiB free");

    w.messages.answerYes = true;
    w.form.DeleteImageAtPressPoint();  // the top row
    EXPECT_EQ(figures.text(), "2 images, 1.0 GiB free");

    w.volumes.reportsSize = false;
    w.List();
    EXPECT_EQ(figures.text(), "2 images, free space unknown");

    w.form.refreshButton->click();
    EXPECT_EQ(figures.text(), "No device drive chosen");
}

// A name wider than the progress panel's field shows its start and its end around an ellipsis,
// and whole in its tooltip; the text itself stays the whole name.
TEST(NameFitTest, TheProgressPanelsFileNameIsElidedInItsMiddle) {
    Window w;
    w.form.show();
    const auto operation = w.form.BeginOperation();
    operation->ShowProgress(MainWindow::TransferHeading(), nullptr);
    auto& field = *w.form.imageNameField;
    const QString name = "Big Image 600 with a long name.iso";
    field.setText(name);

    // How much of each end fits depends on the system's font: Wine's shows "Big…iso".
    const QString shown = field.ShownText();
    const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
    ASSERT_GT(ellipsis, 0) << shown.toStdString();
    const QString start = shown.left(ellipsis);
    const QString end = shown.mid(ellipsis + 1);
    EXPECT_TRUE(name.startsWith(start)) << shown.toStdString();
    EXPECT_FALSE(end.isEmpty()) << shown.toStdString();
    EXPECT_TRUE(name.endsWith(end)) << shown.toStdString();
    EXPECT_LT(shown.size(), name.size());
    EXPECT_EQ(field.text(), name);
    EXPECT_EQ(field.toolTip(), name);
    field.setText("a.iso");
    EXPECT_EQ(field.ShownText(), "a.iso");
    EXPECT_EQ(field.toolTip(), "a.iso");
}

// Whether `at` lies between two whole characters of `text`.
bool OnCharacterBoundary(const QString& text, qsizetype at) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(at);
    return finder.isAtBoundary();
}

// The drive box fits its text into the space it draws it in and cuts only between whole
// characters: letters with combining accents, characters outside the basic plane. Roots of every
// length meet every width the elision can leave.
TEST(NameFitTest, TheDriveBoxElidesWholeCharactersOnly) {
    const QString label =
        QString::fromUtf8("A\u0308rge\u0301r WMmil-日本-\U0001F4BE-abcdefghijklmnopqrstuvwxyz");
    Window w;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QString root = "/media/ana/" + label.left(end) + "/";
        SCOPED_TRACE(root.toStdString());
        w.volumes.roots = {root.toStdString()};
        w.form.refreshButton->click();
        w.ChooseDrive(root);
        const auto& box = *w.form.driveBox;

        const QString shown = box.ShownText();
        EXPECT_LE(box.fontMetrics().horizontalAdvance(shown), box.LabelRect().width());
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        if (cut < 0) {
            EXPECT_EQ(shown, root);
            continue;
        }
        const QString head = shown.left(cut);
        const QString tail = shown.mid(cut + 1);
        ASSERT_TRUE(root.startsWith(head));
        ASSERT_TRUE(root.endsWith(tail));
        EXPECT_TRUE(OnCharacterBoundary(root, head.size()));
        EXPECT_TRUE(OnCharacterBoundary(root, root.size() - tail.size()));
    }
}

}  // namespace
}  // namespace tessaly::test
