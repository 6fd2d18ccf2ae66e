/*
 * Runs a callback when a volume arrives or goes, on a thread kept for that purpose. Construction
 * starts the thread and blocks until it reports a window handle, or null if no window could be
 * made. From then on the window procedure filters device broadcasts and calls the callback on that
 * thread, so data the callback shares with other threads needs synchronization. Destruction closes
 * the window, which ends the message loop, and then joins the thread.
 */
#include "platform/drive_watcher.h"

#include <windows.h>

#include <dbt.h>

#include <future>
#include <thread>

namespace tessaly::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"TessalyDriveWatcher";

// Windows broadcasts WM_DEVICECHANGE for volumes that arrive or go to top-level windows only (a
// message-only window hears none), so the watcher owns a hidden top-level window with its own
// message loop on its own thread.
class DeviceChangeWatcher final : public DriveWatcher {
  public:
    explicit DeviceChangeWatcher(std::function<void()> changed) : changed_(std::move(changed)) {
        std::promise<HWND> created;
        std::future<HWND> window = created.get_future();
        thread_ = std::thread([this, &created] { Run(created); });
        window_ = window.get();
    }

    // The close is posted because only the thread that created a window may destroy it. The join
    // waits for a callback in progress, so the callback must not destroy the watcher: the thread
    // would be joining itself.
    ~DeviceChangeWatcher() override {
        if (window_ != nullptr) {
            ::PostMessageW(window_, WM_CLOSE, 0, 0);
        }
        thread_.join();
    }

    DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
    DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

    bool Watching() const { return window_ != nullptr; }

  private:
    void Run(std::promise<HWND>& created) {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &DeviceChangeWatcher::WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        // A second watcher finds the class already registered, which is fine.
        ::RegisterClassExW(&windowClass);
        const HWND window = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                              nullptr, nullptr, instance, nullptr);
        if (window == nullptr) {
            created.set_value(nullptr);
            return;
        }
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        created.set_value(window);

        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self =
            reinterpret_cast<DeviceChangeWatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_DEVICECHANGE:
                // Messages sent while CreateWindowExW runs come before the pointer is stored, so
                // self can be null. lParam is read as a header for these two events alone.
                if (self != nullptr &&
                    (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
                    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
                    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
                        self->changed_();
                    }
                }
                return TRUE;
            // WM_CLOSE goes to DefWindowProcW, which destroys the window and so leads here; the
            // quit message then makes GetMessageW return 0, ending the loop in Run.
            case WM_DESTROY:
                ::PostQuitMessage(0);
                return 0;
            default:
                return ::DefWindowProcW(window, message, wParam, lParam);
        }
    }

    std::function<void()> changed_;
    std::thread thread_;
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<DriveWatcher> WatchDrives(std::function<void()> changed) {
    auto watcher = std::make_unique<DeviceChangeWatcher>(std::move(changed));
    // Without a window Run does not enter its loop, so destroying the watcher here posts nothing
    // and just joins the thread.
    if (!watcher->Watching()) {
        return nullptr;
    }
    return watcher;
}

}  // namespace tessaly::platform
