// Eject: the control beside the drive box, and long work that holds off sleep and tells the
// desktop when it ends.
#include "app/main_window.h"

#include <QEvent>
#include <QIcon>
#include <QToolButton>

#include "app/eject_action.h"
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

void MainWindow::SetUpEject() {
    ejectButton_ = new QToolButton(this);
    ejectButton_->setObjectName(QStringLiteral("ejectButton"));
    const QRect box = driveBox->geometry();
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
    setTabOrder(driveBox, ejectButton_);  // then the tree, as after the drive box before
    connect(ejectButton_, &QToolButton::clicked, this, &MainWindow::EjectChosenDevice);
    connect(driveBox, &QComboBox::currentIndexChanged, this, &MainWindow::UpdateEjectButton);
    driveBox->installEventFilter(new EnabledFollower(this, [this] { UpdateEjectButton(); }));
    UpdateEjectButton();
}

void MainWindow::UpdateEjectButton() {
    ejectButton_->setEnabled(driveBox->isEnabled() && !DeviceRoot().isEmpty() &&
                             !operations_.Running());
}

// The eject control waits for the operation's end, which comes after the busy lock's release.
void MainWindow::Track(tessaly::app::DeviceOperation* running) {
    running_ = running;
    if (running == nullptr && ejectButton_ != nullptr) {
        UpdateEjectButton();
    }
}

void MainWindow::EjectChosenDevice() {
    if (const auto begun = BeginOnDevice()) {
        eject_->Eject(*begun->operation, begun->root);
    }
}

std::unique_ptr<tessaly::app::LongWork> MainWindow::BeginLongWork(const QString& what) {
    return std::make_unique<tessaly::app::LongWork>(*this, what, noticeAfter_);
}
