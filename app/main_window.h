#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/device_operation.h"
#include "app/operation_guard.h"
#include "app/seams.h"
#include "app/worker.h"
#include "platform/device_presence.h"
#include "platform/drive_watcher.h"
#include "store/naming.h"
#include "store/store.h"
#include "ui_main_window.h"

class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QToolButton;
class QTimer;
class QTreeWidgetItem;

namespace tessaly::app {
class ChecksumAction;
class ChecksumBox;
class CopyBackAction;
class DeletionAction;
class EjectAction;
class ListingAction;
class LongWork;
class OwnerDrawDelegate;
class SortAction;
class TransferAction;
}  // namespace tessaly::app
namespace tessaly::store {
class Store;
struct Finding;
}  // namespace tessaly::store

// What the window shares with a transfer or copy-back under way. Only the UI thread touches it,
// except the stop flag, which a worker reads.
struct TransferState {
    std::atomic<bool> stop{false};  // set by Cancel and by closing the window
    QString sourcePath;             // the pending file being transferred
    std::uint64_t bytesBefore = 0;  // bytes of this run transferred before that file
    int partCounter = 0;            // stored file being written, from 1
    int partTotal = 0;              // stored files of the image
};

// The main window. Its controls come from main_window.ui and are public, as the form's fields.
// Handlers of the controls that the busy lock covers do nothing while an operation is on the
// stack, even after Cancel has given the controls back.
class MainWindow : public QWidget, public Ui::MainWindow, public tessaly::app::OperationWindow {
    Q_OBJECT

  public:
    enum class Marker { Under, Over };
    static constexpr int kMarkerRole = Qt::UserRole;

    MainWindow(tessaly::app::Dialogs& dialogs, tessaly::app::Messages& messages,
               tessaly::app::Volumes& volumes, tessaly::app::StoreFactory stores = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // The chosen item of the drive list; empty while none is chosen.
    QString DeviceRoot() const;

    // The pending list.
    static Marker MarkerFor(std::uint64_t size);
    void AddPendingEntry(const QString& path, std::uint64_t size);
    void ClearPendingList();
    // How far the pending list scrolls sideways: its widest text + 30, kept when entries go.
    int HorizontalExtent() const;

    // The heading of the progress panel for a transfer and a copy-back.
    static QString TransferHeading() { return QStringLiteral("Transmit ISO file"); }

    // An operation on the device: the busy lock, the progress panel and sleep held off are taken
    // through it and given back with it. Nothing while another operation runs.
    std::unique_ptr<tessaly::app::DeviceOperation> BeginOperation();
    // The busy lock over the eleven controls that start or change something. Operations take it
    // through DeviceOperation; these are the lock itself.
    void EngageBusyLock() override;
    void ReleaseBusyLock() override;
    bool Busy() const;

    TransferState& Transfer() { return transfer_; }
    tessaly::app::OperationGuard& Operations() { return operations_; }
    // Where every long piece of work runs, off the UI thread; it is stopped and joined before
    // the window goes away.
    tessaly::app::Worker& Work() { return worker_; }

    // The chosen device's free space and number of images in the status bar; the number is
    // counted in the store unless the caller has just counted it.
    void ShowDeviceFigures(std::optional<std::size_t> images = std::nullopt);
    // Panels of the status bar, 0 to 2: the chosen device's figures, notices (what interrupted
    // runs left in its store), the version.
    QLabel* StatusPanel(int index) const;

    // The control beside the drive box that ejects the chosen device.
    QToolButton* EjectButton() const { return ejectButton_; }
    // Long work that ends after this long with the window in the background brings a notice.
    void SetNoticeAfter(std::chrono::milliseconds after) { noticeAfter_ = after; }

    // The point of the last press on a node of the library tree, in the tree's viewport.
    QPoint PressPoint() const { return pressPoint_; }
    // The descending view order: the negated locale-aware, case-sensitive text comparison.
    static int CompareNodesDescending(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2,
                                      long data);

    // The library tree's context menu for a node: "Checksum…" and "Check against file…", both
    // for the node's image (a part node's image is the one it hangs under).
    std::unique_ptr<QMenu> TreeMenu(QTreeWidgetItem* node);
    // The box that shows the last checksum, while it is open.
    tessaly::app::ChecksumBox* ChecksumShown() const;

  public slots:
    void ChooseSourceFolder();       // Select
    void RefreshDrives();            // Refresh
    void TransferToDevice();         // >>>
    void AddImage();                 // ISO Select
    void CancelRun();                // Cancel
    void CopyBack();                 // <<<
    void SortDevice();               // Sort
    void DriveChosen();              // a drive picked in the drive list
    void ViewOrderChosen();          // an order picked in the view order list
    void DeleteImageAtPressPoint();  // the waste bin
    void EjectChosenDevice();        // the eject control beside the drive list
    // A volume came or went: the drive list follows soon, as Refresh builds it but keeping a
    // chosen drive that is still there, once no operation runs and no dialog is open.
    void DrivesChanged();

    // The worker's reports, applied on the UI thread in the order sent.
    void ApplyPartBegun(int partCounter);
    void ApplyProgress(int totalValue, int fileValue);

  signals:
    // The progress panel has applied one of the running work's reports. Reports that arrive
    // together are applied together, between two paints.
    void ProgressShown();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The window's use-cases, each a class of its own (app/*_action.h) that the window owns and
    // that works with its controls and seams as a part of it.
    friend class tessaly::app::ChecksumAction;
    friend class tessaly::app::CopyBackAction;
    friend class tessaly::app::DeletionAction;
    friend class tessaly::app::EjectAction;
    friend class tessaly::app::ListingAction;
    friend class tessaly::app::SortAction;
    friend class tessaly::app::TransferAction;

    // What an operation holds of the window (DeviceOperation).
    void ShowProgressPanel(const QString& heading) override;
    void HideProgressPanel() override;
    // After an operation, the focus goes to the list or tree it worked on (when that is
    // enabled), never to a read-only field or a button the busy lock disabled.
    void FocusAfter(QWidget* control) override;
    // Holds off sleep until the work ends; tells the desktop when it ends unseen.
    std::unique_ptr<tessaly::app::LongWork> BeginLongWork(const QString& what) override;
    void Track(tessaly::app::DeviceOperation* running) override;

    std::array<QWidget*, 11> BusyLockControls() const;
    void SetUpLook();
    void SetUpKeyboard();
    void SetUpDescriptions();
    void ConnectHandlers();
    void StartUp();
    void StopBeforeClosing(bool& canClose);

    void PendingListKeyDown(int key);
    void DrawPendingEntry(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const;
    void AcceptDroppedFiles(const QList<QUrl>& urls);
    bool AddPickedFile(const QString& path);
    void UpdateHorizontalExtent();

    void LibraryTreePressed(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void LibraryTreeKeyDown(int key);
    void ShowTreeMenu(const QPoint& at);
    void LibraryTreeDragOver(QDragMoveEvent* event);
    void LibraryTreeDrop(QDropEvent* event);

    // The eject control beside the drive box; the ejection is EjectAction's.
    void SetUpEject();
    void UpdateEjectButton();

    // The drive list holds the roots, in order, with nothing chosen.
    void FillDriveList(const std::vector<std::string>& roots);
    // The system's fixed drives less those this window ejected and the system still lists.
    std::vector<std::string> OfferedDriveRoots();
    void WatchDrives();
    void FollowDrives();

    // The store of the device drive root: the one the factory made when that root was last asked
    // for. A copy, so that a handler keeps its own while another drive is chosen meanwhile.
    tessaly::store::Store StoreOf(const QString& root) const;
    // What a handler that works on the chosen device begins with.
    struct DeviceRun {
        std::unique_ptr<tessaly::app::DeviceOperation> operation;  // for the handler's length
        QString root;                 // the chosen drive root, taken once
        tessaly::store::Store store;  // its store
    };
    // The busy scope first: a click that arrives while a run is still on the stack must not
    // clear the stop flag that Cancel has just set. Then the stop flag is cleared and the chosen
    // device taken once, as the drive list comes back with Cancel while a run still winds down.
    // Nothing while another operation runs, or when no drive is chosen (refused with the text,
    // when one is given).
    std::optional<DeviceRun> BeginOnDevice(const QString& noDrive = {});

    // Message boxes: a refusal, a failure, and news of a success.
    void Refuse(const QString& text, const QString& detail = {});
    void Fail(const QString& text, const QString& detail = {});
    void Tell(const QString& text, const QString& detail = {});
    // A box with the icon that error_text.h gives the errors it reports.
    void Report(tessaly::app::MessageIcon icon, const QString& text, const QString& detail = {});
    // The notice panel of the status bar; an empty text gives it its usual text back.
    void SetNotice(const QString& text, const QString& tip = {});
    // Names in the notice panel what interrupted runs left in the store, or gives it back its
    // usual text when they left nothing; `lead` begins the text.
    void ShowLeftovers(const std::vector<tessaly::store::Finding>& leftovers,
                       const QString& lead = {});

    // The pulled-out device (main_window_removal.cpp). The drive is marked when it is chosen, so
    // that a failure can tell whether the device has gone since.
    void MarkChosenDevice();
    // True when the chosen drive's device has gone since it was chosen: its root reaches
    // nothing, or another volume.
    bool DeviceRemoved() const;
    // Ends an operation whose device has gone: one message box saying so, naming the drive, with
    // what is known of the images (`known`, a paragraph each) and, when the operation changed
    // the store, that a repair is offered once the device is back.
    void ReportRemoval(const QString& operation, const QStringList& known,
                       bool mayNeedRepair = true);
    // The same without the message box: the running operation gives back the busy lock and the
    // progress panel, the drive list and the tree are refreshed without the device, and its
    // return is awaited.
    void ForgetRemovedDevice(bool mayNeedRepair);
    // After a removal: when the device is back at its drive (listed and readable), it is chosen
    // and listed, the status bar names what the store's repair would mend, and the window offers
    // to repair it. True when it was back.
    bool FollowRemovedDevice(const QStringList& roots);
    void OfferRepair(const QString& root);

    tessaly::app::Dialogs& dialogs_;
    tessaly::app::Messages& messages_;
    tessaly::app::Volumes& volumes_;
    tessaly::app::StoreFactory stores_;
    mutable std::unique_ptr<const tessaly::store::Store> chosenStore_;  // the last root's

    TransferState transfer_;
    tessaly::app::OperationGuard operations_;
    tessaly::app::DeviceOperation* running_ = nullptr;  // the operation that runs now
    tessaly::app::Worker worker_{*this, transfer_.stop};
    std::unique_ptr<tessaly::platform::DriveWatcher> driveWatcher_;
    QTimer* drivesFollow_ = nullptr;

    QPixmap overMarker_;
    QPixmap underMarker_;
    tessaly::app::OwnerDrawDelegate* listDelegate_ = nullptr;
    std::array<QLabel*, 3> statusPanels_{};
    QPoint pressPoint_;
    QToolButton* ejectButton_ = nullptr;
    std::chrono::milliseconds noticeAfter_{10000};

    // The chosen drive's device as it was when chosen; nothing until a drive is chosen.
    std::optional<tessaly::platform::DeviceMark> deviceMark_;
    QString markedRoot_;
    // A device that was removed during an operation, until it is back.
    struct AwaitedDevice {
        QString root;
        // The volume its root reached once it had gone; nothing when the root read nothing.
        std::optional<std::uint64_t> goneVolume;
        bool seenAbsent = false;  // the drive list has been without it since
    };
    std::optional<AwaitedDevice> awaited_;
    // Drive roots this window ejected that the system still lists: they stay out of the drive
    // list until the system lets them go (Wine never does) or Refresh asks for the list anew.
    QStringList ejected_;

    // The window's use-cases.
    std::unique_ptr<tessaly::app::TransferAction> transferToDevice_;
    std::unique_ptr<tessaly::app::CopyBackAction> copyBack_;
    std::unique_ptr<tessaly::app::SortAction> sort_;
    std::unique_ptr<tessaly::app::DeletionAction> deletion_;
    std::unique_ptr<tessaly::app::ChecksumAction> checksum_;
    std::unique_ptr<tessaly::app::EjectAction> eject_;
    std::unique_ptr<tessaly::app::ListingAction> listing_;
};
