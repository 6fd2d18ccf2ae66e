/*
 * Builds the program's one fixed-size window and turns clicks, keys, drops and drive choices into
 * calls on its handlers and on action objects that are given a reference back to the window. The
 * constructor's order matters: the form's widgets come first, then their look, the handlers, the
 * eject set-up and the start-up, and the watch on the drives comes last. While work runs, the busy
 * lock disables the controls that start more of it, and the Apply methods write progress into the
 * bars, the counters and the taskbar. Cancel and Escape meet in CancelRun, which raises a stop
 * flag and cancels what is running. Keys, presses and drops on the lists and the waste bin arrive
 * through eventFilter.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>

#include "app/centring.h"
#include "app/checksum_action.h"
#include "app/checksum_box.h"
#include "app/copy_back_action.h"
#include "app/deletion_action.h"
#include "app/eject_action.h"
#include "app/gauge.h"
#include "app/library_accessible.h"
#include "app/listing_action.h"
#include "app/long_work.h"
#include "app/owner_draw_delegate.h"
#include "app/pictures.h"
#include "app/sort_action.h"
#include "app/transfer_action.h"
#include "app/value_accessible.h"

using tessaly::app::CentredPanelPlace;
using tessaly::app::OwnerDrawDelegate;

namespace {

// The layout was drawn for "MS Sans Serif" at 11 pixels, which Linux does not have; these come
// nearest in width, the first one found wins.
QFont WindowFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    // The size is in pixels, not points, so that the text keeps its proportion to the fixed 780 by
    // 482 layout whatever the screen's dots per inch.
    font.setPixelSize(pixelSize);
    return font;
}

// Windows draws text through GDI, which follows each font's hints and its table of the sizes to
// smooth. At 11 pixels they give the bold of Liberation Sans the one-pixel strokes of its
// regular, grey where the regular is solid black, so a bold caption came out lighter than the
// text beside it under Wine, which offers Linux's fonts. Bold text there asks first for faces
// whose bold GDI draws heavier than their regular; Windows itself has Arial.
void SetBoldFaces(QWidget* widget) {
#ifdef Q_OS_WIN
    // Starting from the widget's own font keeps its size and weight; only the order of the
    // families changes.
    QFont font = widget->font();
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans")});
    widget->setFont(font);
#else
    Q_UNUSED(widget);
#endif
}

// Bold can only be added here: a label that is already bold stays so when bold is false.
void SetPixelSize(QWidget* widget, int pixelSize, bool bold = false) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold || font.bold());
    widget->setFont(font);
}

// One local file among the URLs is enough, so a list that passes may still hold remote ones. Null
// data counts as having none.
bool HasLocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

// The actions are made before setupUi has created any widget, so their constructors may keep the
// reference to the window but must not use its controls yet.
MainWindow::MainWindow(tessaly::app::Dialogs& dialogs, tessaly::app::Messages& messages,
                       tessaly::app::Volumes& volumes, tessaly::app::StoreFactory stores,
                       QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      messages_(messages),
      volumes_(volumes),
      stores_(std::move(stores)),
      transferToDevice_(std::make_unique<tessaly::app::TransferAction>(*this)),
      copyBack_(std::make_unique<tessaly::app::CopyBackAction>(*this)),
      sort_(std::make_unique<tessaly::app::SortAction>(*this)),
      deletion_(std::make_unique<tessaly::app::DeletionAction>(*this)),
      checksum_(std::make_unique<tessaly::app::ChecksumAction>(*this)),
      eject_(std::make_unique<tessaly::app::EjectAction>(*this)),
      listing_(std::make_unique<tessaly::app::ListingAction>(*this)) {
    // A caller that passes no factory gets stores opened directly on the chosen root; a factory
    // that is passed in is used as it is.
    if (!stores_) {
        stores_ = [](const std::filesystem::path& root) { return tessaly::store::Store(root); };
    }
    setupUi(this);
    SetUpLook();
    ConnectHandlers();
    SetUpEject();
    StartUp();
    WatchDrives();
}

MainWindow::~MainWindow() {
    driveWatcher_.reset();  // no more reports from its thread
    // Joined in the body, because the members are destroyed only after it: work still running on
    // the thread may refer to them.
    worker_.StopAndJoin();
}

void MainWindow::SetUpLook() {
    // CustomizeWindowHint drops the default title bar set, so only the hints named here apply.
    // There is no maximise button among them, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The size is fixed before the window is centred, because the centring below reads size().
    setFixedSize(780, 482);
    if (QScreen* where = screen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        where->availableGeometry()));
    }

    // The window's font goes first, since the SetPixelSize calls below start from the font that
    // each label has at that moment.
    setFont(WindowFont(11));
    for (QWidget* widget :
         {static_cast<QWidget*>(viewOrderLabel), static_cast<QWidget*>(overMarkerLabel),
          static_cast<QWidget*>(underMarkerLabel)}) {
        SetPixelSize(widget, 13);
    }
    SetPixelSize(imageCountLabel, 16, true);
    SetPixelSize(partCountLabel, 16, true);
    // Asks each label for its weight instead of naming the bold ones, so it must follow the
    // SetPixelSize calls that make the two counters bold. It also comes before the captions are
    // measured, as another face has another width.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->font().bold()) {
            SetBoldFaces(label);
        }
    }
    // Captions size themselves to their text, so none is clipped in a font wider than the
    // one the layout was drawn for.
    for (QLabel* label : {sourceFolderLabel, driveLabel, viewOrderLabel, totalProgressLabel,
                          overMarkerLabel, underMarkerLabel, progressHeading}) {
        const QSize wanted = label->sizeHint();
        // A caption only ever grows: one laid out 60 wide that needs 75 becomes 75, and one that
        // needs 50 stays at 60, so the drawn alignment holds where the text fits.
        label->resize(std::max(label->width(), wanted.width()),
                      std::max(label->height(), wanted.height()));
    }

    computerPicture->setPixmap(tessaly::app::FolderPicture());
    devicePicture->setPixmap(tessaly::app::DevicePicture());
    wasteBin->setPixmap(tessaly::app::WasteBinPicture());
    overMarker_ = tessaly::app::MarkerPicture(tessaly::app::kOverMarkerColor);
    underMarker_ = tessaly::app::MarkerPicture(tessaly::app::kUnderMarkerColor);
    overMarkerPicture->setPixmap(overMarker_);
    underMarkerPicture->setPixmap(underMarker_);
    // The bars' scale is the window's one scale, kBarFull.
    tessaly::app::ResetBar(*totalGauge);
    tessaly::app::ResetBar(*imageGauge);

    // One width for each status panel, with 0 for no fixed width. The first two take 220 + 450 =
    // 670 of the window's 780 pixels and the last stretches over the rest. The loop indexes this
    // array by the number of panels, so the two must keep the same length.
    const std::array<int, 3> widths = {220, 450, 0};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        // The status bar is the parent and deletes the panel; statusPanels_ only points to it.
        auto* panel = new QLabel(statusBar);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        if (widths[i] > 0) {
            panel->setFixedWidth(widths[i]);
        }
        statusBar->addWidget(panel, widths[i] > 0 ? 0 : 1);  // the last reaches to the end
        statusPanels_[i] = panel;
    }
    // The device's figures come with the drive choice; the notice gives way to what interrupted
    // runs left in the store whenever a listing finds any.
    statusPanels_[1]->setText(QStringLiteral("ISO images for the device's _iso folder"));

    listDelegate_ = new OwnerDrawDelegate(
        [this](QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
            DrawPendingEntry(painter, option, index);
        },
        13, pendingList);
    pendingList->setItemDelegate(listDelegate_);
    // Drag and drop events of a scrolling view go to its viewport, not to the view itself, so
    // drops are enabled there, where eventFilter watches for them.
    pendingList->viewport()->setAcceptDrops(true);
    libraryTree->viewport()->setAcceptDrops(true);
    driveBox->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    SetUpKeyboard();
    // Must follow the loop that makes the status panels, because it names them and makes their
    // text readable.
    SetUpDescriptions();
}

void MainWindow::SetUpKeyboard() {
    // Enter presses the button that holds the focus, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
    // The waste bin can be reached with Tab, right after the tree it deletes from, and pressed
    // with Enter or Space; a dotted frame shows when it holds the focus.
    wasteBin->setFocusPolicy(Qt::StrongFocus);
    // A plain label draws nothing of its own when it gets the focus, so the frame comes from the
    // style sheet, and only in the focused state.
    wasteBin->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(text); }"));
    // The two calls form a chain and keep this order: the first puts the bin after the tree, the
    // second continues from the bin to the next button.
    setTabOrder(libraryTree, wasteBin);
    setTabOrder(wasteBin, addImageButton);
}

void MainWindow::SetUpDescriptions() {
    // One row for each control: its accessible name and its tooltip. A null tip leaves the
    // control's tooltip as it is, as for the status bar, whose panels get names of their own
    // below.
    struct Description {
        QWidget* control;
        const char* name;
        const char* tip;
    };
    const Description descriptions[] = {
        {sourceFolderEdit, "Source folder",
         "The folder on this computer that \"<<<\" copies images into"},
        {selectFolderButton, "Select source folder", "Choose the source folder"},
        {refreshButton, "Refresh drives", "List the drives again; the library tree is emptied"},
        {pendingList, "Pending images",
         "The images waiting to be copied to the device; Delete removes the focused one from the "
         "list"},
        {transferButton, "Copy to device", "Copy the pending images to the device"},
        {copyBackButton, "Copy back", "Copy the ticked images back into the source folder"},
        {addImageButton, "Add an image", "Add an ISO image to the pending images"},
        {driveBox, "Device drive", "The device whose _iso folder the library tree shows"},
        {libraryTree, "Library",
         "The images on the device, each with its part files; tick images to copy them back, "
         "Delete deletes the current one"},
        {viewOrderBox, "View order", "The order in which the library tree shows the images"},
        {sortButton, "Sort the device",
         "Rewrite the device's folder in the order the library tree shows"},
        {computerPicture, "Computer side",
         "This computer: the source folder and the pending images"},
        {devicePicture, "Device side", "The device: its drive and the images in its _iso folder"},
        {wasteBin, "Delete image",
         "Delete the image under the last click in the library tree, with all its files"},
        {legendPanel, "Legend", "What the markers of the pending images mean"},
        {overMarkerPicture, "Over 4G marker",
         "An image larger than 4 GiB - 1 MiB, stored in parts"},
        {underMarkerPicture, "Under 4G marker", "An image that is stored in one file"},
        {progressPanel, "Progress", "Progress of the images being copied"},
        {totalGauge, "Total progress", "Progress of the whole run"},
        {imageCountLabel, "Image count", "The image being copied and the number of images"},
        {imageGauge, "Image progress", "Progress of the current image"},
        {partCountLabel, "Part count",
         "The stored file being copied and the number of stored files"},
        {cancelButton, "Cancel", "Stop copying (Esc); the image under way is not kept"},
        {statusBar, "Status", nullptr},
    };
    for (const Description& d : descriptions) {
        d.control->setAccessibleName(QString::fromUtf8(d.name));
        if (d.tip != nullptr) {
            d.control->setToolTip(QString::fromUtf8(d.tip));
        }
    }
    // The chosen root, and the current file's name, are their boxes' tooltips once there is one.
    driveBox->SetDescription(driveBox->toolTip());
    imageNameField->setAccessibleName(QStringLiteral("Image name"));
    // A buddy ties the caption to its control, so that assistive technology can relate the two and
    // a shortcut letter in the caption would move the focus there.
    sourceFolderLabel->setBuddy(sourceFolderEdit);
    driveLabel->setBuddy(driveBox);
    viewOrderLabel->setBuddy(viewOrderBox);
    statusPanels_[0]->setAccessibleName(QStringLiteral("Device"));
    statusPanels_[1]->setAccessibleName(QStringLiteral("Notice"));
    statusPanels_[2]->setAccessibleName(QStringLiteral("Version"));
    tessaly::app::MakeLibraryAccessible(*libraryTree);
    // The counters, the status panels and the version read their current text.
    tessaly::app::ShowsProgress(*totalGauge);
    tessaly::app::ShowsProgress(*imageGauge);
    for (QLabel* value :
         {imageCountLabel, partCountLabel, statusPanels_[0], statusPanels_[1], statusPanels_[2]}) {
        tessaly::app::ShowsValue(*value);
    }
}

void MainWindow::ConnectHandlers() {
    connect(selectFolderButton, &QPushButton::clicked, this, &MainWindow::ChooseSourceFolder);
    connect(refreshButton, &QPushButton::clicked, this, &MainWindow::RefreshDrives);
    connect(transferButton, &QPushButton::clicked, this, &MainWindow::TransferToDevice);
    connect(addImageButton, &QPushButton::clicked, this, &MainWindow::AddImage);
    connect(cancelButton, &QPushButton::clicked, this, &MainWindow::CancelRun);
    connect(copyBackButton, &QPushButton::clicked, this, &MainWindow::CopyBack);
    connect(sortButton, &QPushButton::clicked, this, &MainWindow::SortDevice);
    // Only a person's choice counts as a change, never the program's own filling of the lists.
    connect(driveBox, &QComboBox::activated, this, &MainWindow::DriveChosen);
    connect(viewOrderBox, &QComboBox::activated, this, &MainWindow::ViewOrderChosen);
    // Each list is watched twice, because keys reach the view itself while mouse, drag and drop
    // events reach its viewport. The filter tells them apart by the watched pointer.
    pendingList->installEventFilter(this);
    pendingList->viewport()->installEventFilter(this);
    libraryTree->installEventFilter(this);
    libraryTree->viewport()->installEventFilter(this);
    // With this policy the tree emits the signal connected below instead of handling a context
    // menu event itself.
    libraryTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(libraryTree, &QWidget::customContextMenuRequested, this, &MainWindow::ShowTreeMenu);
    // The bin is a label and has no clicked signal, so eventFilter makes the press out of key and
    // mouse release events.
    wasteBin->installEventFilter(this);
}

void MainWindow::StartUp() {
    // The literals are joined by the compiler, so TESSALY_VERSION must be defined as a quoted
    // string.
    statusPanels_[2]->setText(QStringLiteral("Ver " TESSALY_VERSION));
    RefreshDrives();  // also shows that no device drive is chosen
    HideProgressPanel();
    // Library nodes get their check boxes as they are added (AddNode).
}

QLabel* MainWindow::StatusPanel(int index) const {
    // Index 0 is the device's figures, 1 the notice and 2 the version.
    return statusPanels_.at(index);
}

QString MainWindow::DeviceRoot() const {
    // A current index of -1 means that no drive is chosen, which is also how ListingAction leaves
    // the box after refusing one. Callers get an empty string then and must test for it, as
    // CheckAndList does.
    return driveBox->currentIndex() < 0 ? QString() : driveBox->currentText();
}

std::array<QWidget*, 11> MainWindow::BusyLockControls() const {
    // Cancel is left out on purpose, since it has to work during a run. The array's size must
    // match this list: a size larger than the list would leave null pointers at the end, which the
    // lock would then dereference. Busy depends on the transfer and copy-back buttons being here.
    return {pendingList,    libraryTree,    selectFolderButton, refreshButton, transferButton,
            addImageButton, copyBackButton, sortButton,         driveBox,      viewOrderBox,
            wasteBin};
}

void MainWindow::EngageBusyLock() {
    for (QWidget* control : BusyLockControls()) {
        control->setEnabled(false);
    }
}

// No count: one release undoes any number of engagements.
void MainWindow::ReleaseBusyLock() {
    // Enables every control of the list whatever its state was before the lock, so none of them
    // can stay disabled across a release for a reason of its own.
    for (QWidget* control : BusyLockControls()) {
        control->setEnabled(true);
    }
}

std::unique_ptr<tessaly::app::DeviceOperation> MainWindow::BeginOperation() {
    // The caller keeps the returned guard in a local for the length of its work.
    // ListingAction::List shows the pattern: it takes a guard only when operations_ is not already
    // running.
    return tessaly::app::DeviceOperation::Begin(operations_, *this);
}

bool MainWindow::Busy() const {
    // The busy state is read off the two buttons instead of being stored: one of them disabled is
    // enough. Disabling either for another reason would therefore make the window count as busy.
    return !(transferButton->isEnabled() && copyBackButton->isEnabled());
}

void MainWindow::ShowProgressPanel(const QString& heading) {
    progressHeading->setText(heading);
    // The heading widens for a longer text and never narrows again, so a short heading after a
    // long one keeps the long one's width.
    progressHeading->resize(std::max(progressHeading->width(), progressHeading->sizeHint().width()),
                            progressHeading->height());
    progressPanel->show();
    progressPanel->raise();
    // The place is worked out from the window's outer size, title bar and borders included, not
    // from its inner area.
    const QRect outer = frameGeometry();
    const auto place = CentredPanelPlace(outer.width(), outer.height(), progressPanel->width(),
                                         progressPanel->height());
    progressPanel->move(place.left, place.top);
    // Cancel, never the read-only name field.
    cancelButton->setFocus(Qt::OtherFocusReason);
}

void MainWindow::HideProgressPanel() {
    // Hiding the panel also takes Escape away from Cancel, because keyPressEvent tests whether the
    // panel is visible.
    progressPanel->hide();
}

void MainWindow::CancelRun() {
    // The request goes out in two ways: the flag is set in any case, and running_ is told as well
    // when there is one. Neither waits here for the work to end.
    transfer_.stop = true;
    if (running_ != nullptr) {
        running_->Cancel();
    }
}

void MainWindow::TransferToDevice() {
    transferToDevice_->Run();
}

void MainWindow::SortDevice() {
    sort_->Run();
}

void MainWindow::CopyBack() {
    copyBack_->Run();
}

void MainWindow::FocusAfter(QWidget* control) {
    // Disabling a control takes the focus from it, so this gives the focus back after a run. It
    // has to be called after the busy lock is released; while the control is still disabled, or
    // when it is null, nothing happens.
    if (control != nullptr && control->isEnabled()) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

// Refuse, Fail and Tell differ only in the icon. Report is for callers that work the icon out, as
// ListingAction does from the kind of error. All of them go through messages_, which main
// supplies.
void MainWindow::Refuse(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Warning, text, detail});
}

void MainWindow::Fail(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Critical, text, detail});
}

void MainWindow::Tell(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Information, text, detail});
}

void MainWindow::Report(tessaly::app::MessageIcon icon, const QString& text,
                        const QString& detail) {
    messages_.Inform(this, {icon, text, detail});
}

void MainWindow::StopBeforeClosing(bool& /*canClose*/) {
    if (!Busy()) {
        return;
    }
    transfer_.stop = true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    StopBeforeClosing(canClose);
    event->setAccepted(canClose);
}

void MainWindow::ApplyPartBegun(int partCounter) {
    transfer_.partCounter = partCounter;
    // Part 3 of a run of 12 shows as "3/12"; partTotal must be set before the first part begins.
    partCountLabel->setText(QStringLiteral("%1/%2").arg(partCounter).arg(transfer_.partTotal));
    // Emitted once the label holds the new text, so a receiver connected directly already sees it.
    emit ProgressShown();
}

void MainWindow::ApplyProgress(int totalValue, int fileValue) {
    totalGauge->setProgress(totalValue);
    imageGauge->setProgress(fileValue);
    // The taskbar follows the total bar, not the image's: 2500 on a scale of 10000 shows a
    // quarter. The values are raised to at least 0 before the cast, because -1 would turn into a
    // huge unsigned number. The bars need no such step, as they keep values within their own
    // range.
    tessaly::platform::ShowTaskbarProgress(
        tessaly::app::TaskbarWindow(*this), static_cast<std::uint64_t>(std::max(0, totalValue)),
        static_cast<std::uint64_t>(std::max(0, totalGauge->maxValue())));
    emit ProgressShown();
}

// Escape does what Cancel does while the progress panel shows, wherever the focus is.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape counts, without modifier keys. It gets here from a focused child that
    // leaves the key unhandled, as Qt then passes it up to the parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        progressPanel->isVisible()) {
        // Going through the button keeps a single path to CancelRun for the key and the mouse, and
        // a disabled button ignores the key as well.
        cancelButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs before the watched object sees the event: true ends the event here, false lets the object
// handle it too. Each branch below depends on choosing the right one of the two.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pendingList && event->type() == QEvent::KeyPress) {
        PendingListKeyDown(static_cast<QKeyEvent*>(event)->key());
        return false;  // the list still receives the key
    }
    // Only Delete is taken from the tree; its other keys, such as the arrows and Space, pass
    // through to it.
    if (watched == libraryTree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        LibraryTreeKeyDown(Qt::Key_Delete);
        return true;
    }
    if (watched == wasteBin && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            // Qt reports the main Enter key as Key_Return and the one on the number pad as
            // Key_Enter, so both are listed.
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                // From the keyboard the bin is for the tree's current node: the one the person
                // moved to, not the row under the last mouse press.
                LibraryTreeKeyDown(Qt::Key_Delete);
                return true;
            default:
                return false;
        }
    }
    if (watched == pendingList->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // QDragEnterEvent derives from QDragMoveEvent, so this one cast serves both event
                // types.
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (HasLocalFiles(drag->mimeData())) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
                // True for a refused drag as well, so that the list's own drag handling never
                // overrides the answer given here.
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (HasLocalFiles(drop->mimeData())) {
                    drop->acceptProposedAction();
                    AcceptDroppedFiles(drop->mimeData()->urls());
                }
                // A drop without local files ends here too, unaccepted, and does not reach the
                // list.
                return true;
            }
            default:
                return false;
        }
    }
    if (watched == libraryTree->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* press = static_cast<QMouseEvent*>(event);
                const QPoint at = press->position().toPoint();
                LibraryTreePressed(press->button(), press->modifiers(), at.x(), at.y());
                // The tree still needs the press, to move its current row and to tick check boxes.
                return false;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove:
                LibraryTreeDragOver(static_cast<QDragMoveEvent*>(event));
                return true;
            case QEvent::Drop:
                LibraryTreeDrop(static_cast<QDropEvent*>(event));
                return true;  // the tree's own drop would copy nodes
            default:
                return false;
        }
    }
    if (watched == wasteBin && event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        // The bin acts like a button: a widget that was pressed also gets the release when the
        // pointer has left it, so sliding off before letting go deletes nothing.
        if (release->button() == Qt::LeftButton &&
            wasteBin->rect().contains(release->position().toPoint())) {
            DeleteImageAtPressPoint();
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}
