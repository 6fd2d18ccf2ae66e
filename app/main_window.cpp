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
#include "app/checksum_box.h"
#include "app/library_accessible.h"
#include "app/long_work.h"
#include "app/owner_draw_delegate.h"
#include "app/pictures.h"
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
    font.setPixelSize(pixelSize);
    return font;
}

void SetPixelSize(QWidget* widget, int pixelSize, bool bold = false) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold || font.bold());
    widget->setFont(font);
}

bool HasLocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

TForm1::TForm1(tessaly::app::Dialogs& dialogs, tessaly::app::Messages& messages,
               tessaly::app::Volumes& volumes, tessaly::app::StoreFactory stores, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      messages_(messages),
      volumes_(volumes),
      stores_(std::move(stores)) {
    if (!stores_) {
        stores_ = [](const std::filesystem::path& root) { return tessaly::store::Store(root); };
    }
    setupUi(this);
    SetUpLook();
    ConnectHandlers();
    SetUpEject();
    FormCreate();
    WatchDrives();
}

TForm1::~TForm1() {
    driveWatcher_.reset();  // no more reports from its thread
    worker_.StopAndJoin();
}

void TForm1::SetUpLook() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(780, 482);
    if (QScreen* where = screen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        where->availableGeometry()));
    }

    setFont(WindowFont(11));
    for (QWidget* widget : {static_cast<QWidget*>(Label16), static_cast<QWidget*>(Label6),
                            static_cast<QWidget*>(Label7)}) {
        SetPixelSize(widget, 13);
    }
    SetPixelSize(Panel1, 16, true);
    SetPixelSize(Panel2, 16, true);
    // Captions size themselves to their text, so none is clipped in a font wider than the
    // one the layout was drawn for.
    for (QLabel* label : {Label1, Label2, Label16, Label4, Label6, Label7, Label8}) {
        const QSize wanted = label->sizeHint();
        label->resize(std::max(label->width(), wanted.width()),
                      std::max(label->height(), wanted.height()));
    }

    Image1->setPixmap(tessaly::app::FolderPicture());
    Image2->setPixmap(tessaly::app::DevicePicture());
    Image3->setPixmap(tessaly::app::WasteBinPicture());
    overMarker_ = tessaly::app::MarkerPicture(tessaly::app::kOverMarkerColor);
    underMarker_ = tessaly::app::MarkerPicture(tessaly::app::kUnderMarkerColor);
    Image4->setPixmap(overMarker_);
    Image5->setPixmap(underMarker_);

    const std::array<int, 3> widths = {220, 450, 0};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        if (widths[i] > 0) {
            panel->setFixedWidth(widths[i]);
        }
        StatusBar1->addWidget(panel, widths[i] > 0 ? 0 : 1);  // the last reaches to the end
        statusPanels_[i] = panel;
    }
    // The device's figures come with the drive choice; the notice gives way to what interrupted
    // runs left in the store whenever a listing finds any.
    statusPanels_[1]->setText(QStringLiteral("ISO images for the device's _iso folder"));

    listDelegate_ = new OwnerDrawDelegate(
        [this](QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
            ListBox1DrawItem(painter, option, index);
        },
        13, ListBox1);
    ListBox1->setItemDelegate(listDelegate_);
    ListBox1->viewport()->setAcceptDrops(true);
    TreeView1->viewport()->setAcceptDrops(true);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    SetUpKeyboard();
    SetUpDescriptions();
}

void TForm1::SetUpKeyboard() {
    // Enter presses the button that holds the focus, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
    // The waste bin can be reached with Tab, right after the tree it deletes from, and pressed
    // with Enter or Space; a dotted frame shows when it holds the focus.
    Image3->setFocusPolicy(Qt::StrongFocus);
    Image3->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(text); }"));
    setTabOrder(TreeView1, Image3);
    setTabOrder(Image3, Button4);
}

void TForm1::SetUpDescriptions() {
    struct Description {
        QWidget* control;
        const char* name;
        const char* tip;
    };
    const Description descriptions[] = {
        {Edit1, "Source folder", "The folder on this computer that \"<<<\" copies images into"},
        {Button1, "Select source folder", "Choose the source folder"},
        {Button2, "Refresh drives", "List the drives again; the library tree is emptied"},
        {ListBox1, "Pending images",
         "The images waiting to be copied to the device; Delete removes the focused one from the "
         "list"},
        {Button3, "Copy to device", "Copy the pending images to the device"},
        {Button8, "Copy back", "Copy the ticked images back into the source folder"},
        {Button4, "Add an image", "Add an ISO image to the pending images"},
        {ComboBox1, "Device drive", "The device whose _iso folder the library tree shows"},
        {TreeView1, "Library",
         "The images on the device, each with its part files; tick images to copy them back, "
         "Delete deletes the current one"},
        {ComboBox2, "View order", "The order in which the library tree shows the images"},
        {Button11, "Sort the device",
         "Rewrite the device's folder in the order the library tree shows"},
        {Image1, "Computer side", "This computer: the source folder and the pending images"},
        {Image2, "Device side", "The device: its drive and the images in its _iso folder"},
        {Image3, "Delete image",
         "Delete the image under the last click in the library tree, with all its files"},
        {Panel3, "Legend", "What the markers of the pending images mean"},
        {Image4, "Over 4G marker", "An image larger than 4 GiB - 1 MiB, stored in parts"},
        {Image5, "Under 4G marker", "An image that is stored in one file"},
        {Panel4, "Progress", "Progress of the images being copied"},
        {Gauge1, "Total progress", "Progress of the whole run"},
        {Panel1, "Image count", "The image being copied and the number of images"},
        {Gauge2, "Image progress", "Progress of the current image"},
        {Panel2, "Part count", "The stored file being copied and the number of stored files"},
        {Button5, "Cancel", "Stop copying (Esc); the image under way is not kept"},
        {StatusBar1, "Status", nullptr},
    };
    for (const Description& d : descriptions) {
        d.control->setAccessibleName(QString::fromUtf8(d.name));
        if (d.tip != nullptr) {
            d.control->setToolTip(QString::fromUtf8(d.tip));
        }
    }
    // The chosen root, and the current file's name, are their boxes' tooltips once there is one.
    ComboBox1->SetDescription(ComboBox1->toolTip());
    Edit3->setAccessibleName(QStringLiteral("Image name"));
    Label1->setBuddy(Edit1);
    Label2->setBuddy(ComboBox1);
    Label16->setBuddy(ComboBox2);
    statusPanels_[0]->setAccessibleName(QStringLiteral("Device"));
    statusPanels_[1]->setAccessibleName(QStringLiteral("Notice"));
    statusPanels_[2]->setAccessibleName(QStringLiteral("Version"));
    tessaly::app::MakeLibraryAccessible(*TreeView1);
    // The counters, the status panels and the version read their current text.
    tessaly::app::ShowsProgress(*Gauge1);
    tessaly::app::ShowsProgress(*Gauge2);
    for (QLabel* value : {Panel1, Panel2, statusPanels_[0], statusPanels_[1], statusPanels_[2]}) {
        tessaly::app::ShowsValue(*value);
    }
}

void TForm1::ConnectHandlers() {
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    // Only a person's choice counts as a change, never the program's own filling of the lists.
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
    ListBox1->installEventFilter(this);
    ListBox1->viewport()->installEventFilter(this);
    TreeView1->installEventFilter(this);
    TreeView1->viewport()->installEventFilter(this);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TForm1::TreeView1ContextMenu);
    Image3->installEventFilter(this);
}

void TForm1::FormCreate() {
    statusPanels_[2]->setText(QStringLiteral("Ver " TESSALY_VERSION));
    Button2Click();  // also shows that no device drive is chosen
    HideProgressPanel();
    // Library nodes get their check boxes as they are added (AddNode).
}

QLabel* TForm1::StatusPanel(int index) const {
    return statusPanels_.at(index);
}

QString TForm1::DeviceRoot() const {
    return ComboBox1->currentIndex() < 0 ? QString() : ComboBox1->currentText();
}

std::array<QWidget*, 11> TForm1::BusyLockControls() const {
    return {ListBox1, TreeView1, Button1,   Button2,   Button3, Button4,
            Button8,  Button11,  ComboBox1, ComboBox2, Image3};
}

void TForm1::EngageBusyLock() {
    for (QWidget* control : BusyLockControls()) {
        control->setEnabled(false);
    }
}

// No count: one release undoes any number of engagements.
void TForm1::ReleaseBusyLock() {
    for (QWidget* control : BusyLockControls()) {
        control->setEnabled(true);
    }
}

bool TForm1::Busy() const {
    return !(Button3->isEnabled() && Button8->isEnabled());
}

void TForm1::ShowProgressPanel(const QString& heading) {
    Label8->setText(heading);
    Label8->resize(std::max(Label8->width(), Label8->sizeHint().width()), Label8->height());
    Panel4->show();
    Panel4->raise();
    const QRect outer = frameGeometry();
    const auto place =
        CentredPanelPlace(outer.width(), outer.height(), Panel4->width(), Panel4->height());
    Panel4->move(place.left, place.top);
    // Before the busy lock takes the focus away: Cancel, never the read-only name field.
    Button5->setFocus(Qt::OtherFocusReason);
}

void TForm1::HideProgressPanel() {
    Panel4->hide();
}

void TForm1::Button5Click() {
    transfer_.stop = true;
    HideProgressPanel();
    ReleaseBusyLock();
    FocusAfter(runFocus_);
}

void TForm1::FocusAfter(QWidget* control) {
    if (control != nullptr && control->isEnabled()) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::Refuse(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Warning, text, detail});
}

void TForm1::Fail(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Critical, text, detail});
}

void TForm1::Tell(const QString& text, const QString& detail) {
    messages_.Inform(this, {tessaly::app::MessageIcon::Information, text, detail});
}

void TForm1::Report(tessaly::app::MessageIcon icon, const QString& text, const QString& detail) {
    messages_.Inform(this, {icon, text, detail});
}

void TForm1::FormCloseQuery(bool& /*canClose*/) {
    if (!Busy()) {
        return;
    }
    transfer_.stop = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    event->setAccepted(canClose);
}

void TForm1::ApplyPartBegun(int partCounter) {
    transfer_.partCounter = partCounter;
    Panel2->setText(QStringLiteral("%1/%2").arg(partCounter).arg(transfer_.partTotal));
    emit ProgressShown();
}

void TForm1::ApplyProgress(int totalValue, int fileValue) {
    Gauge1->setProgress(totalValue);
    Gauge2->setProgress(fileValue);
    tessaly::platform::ShowTaskbarProgress(
        tessaly::app::TaskbarWindow(*this), static_cast<std::uint64_t>(std::max(0, totalValue)),
        static_cast<std::uint64_t>(std::max(0, Gauge1->maxValue())));
    emit ProgressShown();
}

void TForm1::ApplyWorkerDone() {
    transfer_.workerDone = true;
}

// Escape does what Cancel does while the progress panel shows, wherever the focus is.
void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        Panel4->isVisible()) {
        Button5->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        ListBox1KeyDown(static_cast<QKeyEvent*>(event)->key());
        return false;  // the list still receives the key
    }
    if (watched == TreeView1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        TreeView1KeyDown(Qt::Key_Delete);
        return true;
    }
    if (watched == Image3 && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                // From the keyboard the bin is for the tree's current node: the one the person
                // moved to, not the row under the last mouse press.
                TreeView1KeyDown(Qt::Key_Delete);
                return true;
            default:
                return false;
        }
    }
    if (watched == ListBox1->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (HasLocalFiles(drag->mimeData())) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (HasLocalFiles(drop->mimeData())) {
                    drop->acceptProposedAction();
                    AcceptDroppedFiles(drop->mimeData()->urls());
                }
                return true;
            }
            default:
                return false;
        }
    }
    if (watched == TreeView1->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* press = static_cast<QMouseEvent*>(event);
                const QPoint at = press->position().toPoint();
                TreeView1MouseDown(press->button(), press->modifiers(), at.x(), at.y());
                return false;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove:
                TreeView1DragOver(static_cast<QDragMoveEvent*>(event));
                return true;
            case QEvent::Drop:
                TreeView1DragDrop(static_cast<QDropEvent*>(event));
                return true;  // the tree's own drop would copy nodes
            default:
                return false;
        }
    }
    if (watched == Image3 && event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton &&
            Image3->rect().contains(release->position().toPoint())) {
            Image3Click();
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}
