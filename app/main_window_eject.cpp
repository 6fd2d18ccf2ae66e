// Eject: the control beside the drive box, and long work that holds off sleep and tells the
// desktop when it ends.
#include "app/main_window.h"

#include <QEvent>
#include <QIcon>
#include <QToolButton>

#include "app/long_work.h"
#include "platform/paths.h"

namespace {

// Follows the drive box's enabled state, which the busy lock sets, into the eject control.
class EnabledFollower : public QObject {
  public:
    EnabledFollower(QObject* parent, std::function<void()> changed)
        : QObject(parent), changed_(std::move(changed)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            changed_();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> changed_;
};

}  // namespace

void TForm1::SetUpEject() {
    ejectButton_ = new QToolButton(this);
    ejectButton_->setObjectName(QStringLiteral("EjectButton"));
    const QRect box = ComboBox1->geometry();
    ejectButton_->setGeometry(box.right() + 2, box.top(), box.height(), box.height());
    const QIcon icon = QIcon::fromTheme(QStringLiteral("media-eject"));
    if (icon.isNull()) {
        ejectButton_->setText(QStringLiteral("\u23cf"));
    } else {
        ejectButton_->setIcon(icon);
    }
    ejectButton_->setFocusPolicy(Qt::StrongFocus);
    ejectButton_->setAccessibleName(QStringLiteral("Eject device"));
    ejectButton_->setToolTip(
        QStringLiteral("Unmount the chosen device and power it off, so that it can be unplugged"));
    setTabOrder(ComboBox1, ejectButton_);  // then the tree, as after the drive box before
    connect(ejectButton_, &QToolButton::clicked, this, &TForm1::EjectClick);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::UpdateEjectButton);
    ComboBox1->installEventFilter(new EnabledFollower(this, [this] { UpdateEjectButton(); }));
    UpdateEjectButton();
}

void TForm1::UpdateEjectButton() {
    ejectButton_->setEnabled(ComboBox1->isEnabled() && !DeviceRoot().isEmpty() &&
                             !operations_.Running());
}

void TForm1::EjectClick() {
    if (const auto begun = BeginOnDevice()) {
        EjectDevice(begun->root);
    }
}

void TForm1::EjectDevice(const QString& root) {
    EngageBusyLock();
    ejectButton_->setEnabled(false);
    // Unmounting writes what the device still holds: seconds on a slow stick.
    std::optional<tessaly::platform::EjectResult> ejected;
    const std::filesystem::path path = tessaly::platform::PathFromUtf8(root.toStdString());
    worker_.Run([&] { ejected = volumes_.Eject(path); }, tessaly::app::Worker::Input::Held);
    ReleaseBusyLock();
    const tessaly::platform::EjectResult& result = *ejected;
    if (result.Safe()) {
        // The device is gone for this window now, whether or not the system has said so yet
        // (under Wine it never does): its drive leaves the list, its tree and figures clear.
        if (!ejected_.contains(root)) {
            ejected_ << root;
        }
        deviceMark_.reset();
        if (awaited_ && awaited_->root == root) {
            awaited_.reset();
        }
        TreeView1->clear();
        FillDriveList(OfferedDriveRoots());
        DrivesChanged();
        Tell(QStringLiteral("Safe to unplug"), QString::fromStdString(result.message));
    } else if (result.outcome == tessaly::platform::EjectOutcome::Busy ||
               result.outcome == tessaly::platform::EjectOutcome::NoService) {
        Refuse(QStringLiteral("The device was not ejected"),
               QString::fromStdString(result.message));
    } else {
        Fail(QStringLiteral("The device was not ejected"), QString::fromStdString(result.message));
    }
    UpdateEjectButton();
    FocusAfter(ejectButton_);
}

std::unique_ptr<tessaly::app::LongWork> TForm1::BeginLongWork(const QString& what) {
    return std::make_unique<tessaly::app::LongWork>(*this, what, noticeAfter_);
}
