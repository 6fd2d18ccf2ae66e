// The desktop's services on Windows: the execution state holds off sleep, the volume is locked,
// dismounted and its device's removal requested, the taskbar button shows progress.
#include "platform/desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <setupapi.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <array>
#include <cwctype>
#include <optional>
#include <string>

#include "platform/windows/wide.h"

namespace tessaly::platform {
namespace {

// GUID_DEVINTERFACE_DISK, spelled out so no header has to define it in this file.
const GUID kDiskInterface = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Turns a Windows error code into one line of UTF-8 text that fits inside a longer message. When
// the system has no words for the code, 5 for example becomes "error 5".
std::string SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    // FormatMessageW allocated the buffer, so it goes back through LocalFree; after a failure it
    // is still null, which LocalFree accepts.
    LocalFree(buffer);
    // System messages normally end in a line break, which would split the sentence they are put
    // into.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(code) : Utf8FromWide(text);
}

// Owns one file or device handle and closes it on each way out of a scope. Copying is deleted
// because two owners would close the same handle twice. The empty state is INVALID_HANDLE_VALUE,
// which is what CreateFileW returns on failure, and not null.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE h) : handle(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
};

// A volume and the disk it lies on report the same device type and number, which is how
// EjectDevice gets from a drive letter to a disk. Nothing comes back when the driver does not
// answer with a single number, as for a volume that spans several disks.
std::optional<STORAGE_DEVICE_NUMBER> DeviceNumberOf(HANDLE device) {
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                         sizeof number, &returned, nullptr)) {
        return std::nullopt;
    }
    return number;
}

// The device instance of the disk with the number, found among the present disk interfaces.
std::optional<DEVINST> DiskInstance(const STORAGE_DEVICE_NUMBER& wanted) {
    // The set has to be destroyed after use, so the loop below leaves a candidate with continue or
    // by setting found, and not with a return.
    HDEVINFO set = SetupDiGetClassDevsW(&kDiskInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<DEVINST> found;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD i = 0;
         !found && SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterface, i, &interfaceData);
         ++i) {
        DWORD size = 0;
        // This first call is expected to fail: it only reports how many bytes the detail needs,
        // because the device path at its end varies in length.
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::string storage(size, '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // cbSize is the size of the fixed structure, not of the whole buffer; the call refuses
        // other values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        // The second call fills in the path and also info, whose DevInst is the result if this
        // disk matches.
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, &info)) {
            continue;
        }
        // Access 0 is enough to ask for the device number and needs no administrator rights,
        // unlike opening a disk for reading.
        Handle disk(CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
        if (!disk.Valid()) {
            continue;
        }
        const auto number = DeviceNumberOf(disk.handle);
        // The partition number is left out of the comparison, as the volume's names its partition
        // while the disk's stands for the whole.
        if (number && number->DeviceType == wanted.DeviceType &&
            number->DeviceNumber == wanted.DeviceNumber) {
            found = info.DevInst;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The words complete the sentence "the system would not remove the device: ..." in EjectDevice.
// The default also covers PNP_VetoTypeUnknown, where the request failed without a stated reason.
const char* VetoWords(PNP_VETO_TYPE type) {
    switch (type) {
        case PNP_VetoOutstandingOpen:
            return "a program has it open";
        case PNP_VetoDevice:
        case PNP_VetoDriver:
            return "a device or driver refused";
        case PNP_VetoLegacyDevice:
        case PNP_VetoLegacyDriver:
            return "a legacy device or driver refused";
        case PNP_VetoWindowsApp:
        case PNP_VetoWindowsService:
            return "a program or service refused";
        case PNP_VetoNonDisableable:
            return "the device cannot be stopped";
        default:
            return "the system refused";
    }
}

}  // namespace

SleepBlock::SleepBlock(std::string_view) {
    // Holds off sleep for this thread until it asks otherwise; the display may still dim.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        failure_ = "the system did not take the execution state: " + SystemText(GetLastError());
        return;
    }
    held_ = true;
}

// The execution state belongs to the calling thread, so the block has to end on the thread that
// created it. ES_CONTINUOUS alone clears the earlier request; a block that never took hold leaves
// the state as it is.
SleepBlock::~SleepBlock() {
    if (held_) {
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}

// Ejects in a fixed order: open the volume, flush, lock, dismount, allow removal, then request
// removal of the device. A failure up to the dismount returns at once, and closing the handle
// gives up the lock. After the dismount the outcome depends on how far the device removal gets.
EjectResult EjectDevice(const std::filesystem::path& root) {
    const std::wstring text = root.native();
    // Accepts "E:", "E:\" and "E:/"; a folder such as "E:\x" has four characters and is turned
    // away, so that naming a folder does not eject its whole drive.
    if (text.size() < 2 || text[1] != L':' || !std::iswalpha(text[0]) ||
        (text.size() > 3 || (text.size() == 3 && text[2] != L'\\' && text[2] != L'/'))) {
        return {EjectOutcome::NotADevice,
                root.string() + " is not a drive root such as E:\\: there is nothing to eject.",
                {}};
    }
    const std::string drive = Utf8FromWide(text.substr(0, 2));
    // The device name is "\\.\E:" without a final backslash, which would name the root folder
    // instead of the volume.
    const std::wstring volumePath = L"\\\\.\\" + text.substr(0, 2);
    Handle volume(CreateFileW(volumePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
    if (!volume.Valid()) {
        return {EjectOutcome::Failed,
                drive + " could not be opened: " + SystemText(GetLastError()),
                {}};
    }
    FlushFileBuffers(volume.handle);
    DWORD returned = 0;
    // Another program's open file keeps the lock away; it may be closing, so try for a while.
    bool locked = false;
    DWORD lockError = 0;
    // Twenty attempts with 100 ms after each failure give other programs about two seconds.
    for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
        locked = DeviceIoControl(volume.handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0,
                                 &returned, nullptr) != 0;
        if (!locked) {
            // Saved before Sleep, since later calls may overwrite the thread's last error.
            lockError = GetLastError();
            Sleep(100);
        }
    }
    if (!locked) {
        if (lockError == ERROR_ACCESS_DENIED || lockError == ERROR_SHARING_VIOLATION) {
            return {EjectOutcome::Busy,
                    drive +
                        " is in use by another program and was not ejected. Close the "
                        "programs and windows that show files on it, then eject again.",
                    {}};
        }
        return {EjectOutcome::Failed, drive + " could not be locked: " + SystemText(lockError), {}};
    }
    // Dismounting comes after the lock because without it the handles other programs hold on the
    // volume would become invalid.
    if (!DeviceIoControl(volume.handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned,
                         nullptr)) {
        return {EjectOutcome::Failed,
                drive + " could not be dismounted: " + SystemText(GetLastError()),
                {}};
    }
    PREVENT_MEDIA_REMOVAL allow{};
    allow.PreventMediaRemoval = FALSE;
    // The result is ignored: a device without a media lock may refuse the request, and the removal
    // can still go on.
    DeviceIoControl(volume.handle, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow, nullptr, 0,
                    &returned, nullptr);

    const auto number = DeviceNumberOf(volume.handle);
    const auto disk = number ? DiskInstance(*number) : std::nullopt;
    DEVINST parent = 0;
    // The request goes to the disk's parent, for a USB stick the USB device itself, so that the
    // whole device is removed and not just its disk. The volume is already dismounted here, so a
    // failed lookup yields Unmounted rather than Failed.
    if (!disk || CM_Get_Parent(&parent, *disk, 0) != CR_SUCCESS) {
        return {EjectOutcome::Unmounted,
                drive +
                    " was dismounted: the device can be unplugged (the system did not "
                    "offer its removal).",
                {}};
    }
    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    std::array<wchar_t, MAX_PATH> vetoName{};
    CONFIGRET result = CR_FAILURE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Cleared for each attempt, so the message after the loop reports the last refusal and not
        // an older one.
        veto = PNP_VetoTypeUnknown;
        vetoName.fill(L'\0');
        result = CM_Request_Device_EjectW(parent, &veto, vetoName.data(),
                                          static_cast<ULONG>(vetoName.size()), 0);
        // CR_SUCCESS alone does not prove the removal, because a refusal can be reported through
        // the veto alone.
        if (result == CR_SUCCESS && veto == PNP_VetoTypeUnknown) {
            return {
                EjectOutcome::Ejected, drive + " was ejected: the device can be unplugged.", {}};
        }
        Sleep(500);
    }
    EjectResult refused;
    // Only an open handle is something the user can close, so the other vetoes count as Failed.
    refused.outcome = veto == PNP_VetoOutstandingOpen ? EjectOutcome::Busy : EjectOutcome::Failed;
    const std::string who = Utf8FromWide(vetoName.data());
    if (!who.empty()) {
        refused.holders.push_back(who);
    }
    refused.message =
        drive + " was dismounted but the system would not remove the device: " + VetoWords(veto) +
        (who.empty() ? std::string() : " (" + who + ")") + ". Close it, then eject again.";
    return refused;
}

std::vector<std::string> ProgramsUsing(const std::filesystem::path&) {
    // Windows names the program that holds a device in the removal's veto instead.
    return {};
}

bool ShowDesktopNotice(std::string_view, std::string_view) {
    // The window shows its tray icon's balloon instead.
    return false;
}

// The debugger output adds no line break of its own.
void LogLine(std::string_view line) {
    OutputDebugStringW((L"Tessaly: " + WideFromUtf8(line) + L"\n").c_str());
}

void ShowTaskbarProgress(std::uintptr_t window, std::uint64_t done, std::uint64_t total) {
    if (window == 0) {
        return;  // no window of the system's: no taskbar object is made
    }
    // One taskbar object for the thread, made the first time; COM is the window's already.
    static thread_local ITaskbarList3* taskbar = [] {
        // The outcome is kept for the thread even when it is null, so after a failure later calls
        // return without trying again.
        ITaskbarList3* made = nullptr;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, reinterpret_cast<void**>(&made))) ||
            FAILED(made->HrInit())) {
            // Not null here means that the object was created but HrInit failed, so its reference
            // has to be given back.
            if (made != nullptr) {
                made->Release();
            }
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return made;
    }();
    if (taskbar == nullptr) {
        return;
    }
    const HWND hwnd = reinterpret_cast<HWND>(window);
    // A total of 0 takes the bar off the button, which is how a caller ends the display.
    if (total == 0) {
        taskbar->SetProgressState(hwnd, TBPF_NOPROGRESS);
        return;
    }
    taskbar->SetProgressState(hwnd, TBPF_NORMAL);
    taskbar->SetProgressValue(hwnd, done, total);
}

}  // namespace tessaly::platform
