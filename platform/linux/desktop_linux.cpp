// The desktop's services over D-Bus: logind holds off sleep, UDisks2 ejects, the notification
// service tells. sd-bus keeps this layer free of any toolkit.
#include "platform/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/linux/mountinfo.h"

namespace tessaly::platform {
namespace {

constexpr std::uint64_t kSecond = 1000000;  // sd-bus counts microseconds
// A question logind or the notification service does not answer at once is not worth waiting
// for: the work goes on without it.
constexpr std::uint64_t kQuickCall = 5 * kSecond;
// Unmounting writes what the device still holds; on a slow stick that takes minutes.
constexpr std::uint64_t kDeviceCall = 600 * kSecond;

const char* const kUdisks = "org.freedesktop.UDisks2";
// Interfaces of UDisks2's objects. A partition's object can offer both Block and Filesystem; its
// drive is a separate object, whose path Block's Drive property gives.
const char* const kBlockInterface = "org.freedesktop.UDisks2.Block";
const char* const kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
const char* const kDriveInterface = "org.freedesktop.UDisks2.Drive";

// Owns one bus connection, which the open calls store through the address of `bus`. Closing sends
// what is still queued first, and a null bus is accepted, so a failed open needs no cleanup of its
// own.
struct Bus {
    sd_bus* bus = nullptr;
    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Owns one reference to a message. Strings and descriptors read from a message belong to it, so it
// must outlive their use or they must be copied.
struct Message {
    sd_bus_message* message = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(message); }
};

struct BusError {
    // sd-bus expects an error it is to fill to be unset, so each call here gets a fresh BusError
    // instead of reusing one.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }

    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
    // The service's words, or the system's for the error number.
    std::string Text(int result) const {
        if (error.message != nullptr) {
            return error.message;
        }
        // Without a message from the service, the reason is sd-bus's return value, a negative
        // errno: -13 is looked up as 13, "Permission denied".
        return std::strerror(-result);
    }
    // Nobody owns the name, or its owner does not offer the object.
    bool NoService() const {
        return Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
               Is(SD_BUS_ERROR_UNKNOWN_OBJECT) || Is(SD_BUS_ERROR_UNKNOWN_METHOD) ||
               Is("org.freedesktop.DBus.Error.ServiceUnknown");
    }
};

// Quotes a path for a shell command that a person can paste. Inside single quotes only the quote
// itself is special: it's becomes 'it'\''s', which closes the quotes, adds an escaped quote and
// opens them again.
std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::vector<linux_mounts::MountEntry> ReadMounts() {
    // The mounts as this process sees them. A file that cannot be opened gives the parser empty
    // text, not an error.
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return linux_mounts::ParseMountInfo(text.str());
}

// "8:17" as a device number; nothing when it does not parse.
std::optional<dev_t> DeviceNumberOf(const std::string& text) {
    unsigned int major = 0;
    unsigned int minor = 0;
    char end = 0;
    std::istringstream in(text);
    if (!(in >> major >> end >> minor) || end != ':') {
        return std::nullopt;
    }
    return makedev(major, minor);
}

// The block device under a mount: the mount's own device number, or for a file system without
// one of its own (FUSE reports an anonymous 0:n) the source when that is a block device.
std::optional<dev_t> BlockDeviceOf(const linux_mounts::MountEntry& mount) {
    const auto number = DeviceNumberOf(mount.device);
    // Major 0 marks an anonymous device, which no block device object can match. A FUSE mount
    // listed as 0:52 with the source /dev/sdb1 therefore goes on to the check of its source.
    if (number && major(*number) != 0) {
        return number;
    }
    struct stat status {};
    // Only an absolute source is looked at: a bare word such as tmpfs would be taken as a file
    // name in the working directory.
    if (!mount.source.empty() && mount.source.front() == '/' &&
        stat(mount.source.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
        // The device the node stands for; st_dev would be the file system that holds the node.
        return status.st_rdev;
    }
    return std::nullopt;
}

// What UDisks2 knows of one block device and its drive.
struct UdisksDevice {
    std::string block;  // the block object, when found
    bool filesystem = false;
    std::string drive;  // "/" when the block device has no drive (a loop device)
    // Both abilities stay false when the drive is not among the objects, and EjectDevice then
    // stops after unmounting.
    bool canPowerOff = false;
    bool ejectable = false;
};

// Reads a variant of one basic type when the property is the one wanted; skips it otherwise.
int ReadProperty(sd_bus_message* m, const std::string& interface, const char* name,
                 std::uint64_t& deviceNumber, std::string& drive, bool& canPowerOff,
                 bool& ejectable) {
    // Each branch must consume the whole variant, because the caller leaves the dictionary entry
    // next and sd-bus refuses to leave a container that still has unread content.
    int r = 0;
    if (interface == kBlockInterface && std::strcmp(name, "DeviceNumber") == 0) {
        std::uint64_t value = 0;
        r = sd_bus_message_read(m, "v", "t", &value);
        deviceNumber = value;
    } else if (interface == kBlockInterface && std::strcmp(name, "Drive") == 0) {
        // The text read belongs to the message; assigning it to `drive` makes the copy that
        // outlives it.
        const char* value = nullptr;
        r = sd_bus_message_read(m, "v", "o", &value);
        drive = value != nullptr ? value : "/";
    } else if (interface == kDriveInterface && std::strcmp(name, "CanPowerOff") == 0) {
        // sd-bus stores a boolean as an int, so it cannot be read into a bool directly.
        int value = 0;
        r = sd_bus_message_read(m, "v", "b", &value);
        canPowerOff = value != 0;
    } else if (interface == kDriveInterface && std::strcmp(name, "Ejectable") == 0) {
        int value = 0;
        r = sd_bus_message_read(m, "v", "b", &value);
        ejectable = value != 0;
    } else {
        r = sd_bus_message_skip(m, "v");
    }
    return r;
}

// Walks GetManagedObjects' a{oa{sa{sv}}} for the block object of the device number and the
// drives' abilities.
int FindInManagedObjects(sd_bus_message* m, dev_t wanted, UdisksDevice& found) {
    struct Drive {
        bool canPowerOff = false;
        bool ejectable = false;
    };
    // Objects come in no promised order, so a drive may be listed before or after its block
    // device. The abilities of every object are kept by path and looked up once the walk is over.
    std::map<std::string, Drive> drives;
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) {
        return r;
    }
    // Entering returns a positive number for an entry, 0 at the end of the array and a negative
    // one on failure. The loops end on both of the latter, so r is checked after each of them.
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) {
            return r;
        }
        // These start afresh for each object and fill up over all its interfaces, since the device
        // number and the presence of a file system come from different ones.
        std::uint64_t deviceNumber = 0;
        bool isBlock = false;
        bool hasFilesystem = false;
        std::string drive = "/";
        Drive abilities;
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* name = nullptr;
            if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
                return r;
            }
            const std::string interface = name;
            isBlock = isBlock || interface == kBlockInterface;
            hasFilesystem = hasFilesystem || interface == kFilesystemInterface;
            if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
                return r;
            }
            // One turn for each property: its name, its value, then out of the entry so that the
            // next can be entered.
            while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
                const char* property = nullptr;
                if ((r = sd_bus_message_read(m, "s", &property)) < 0 ||
                    (r = ReadProperty(m, interface, property, deviceNumber, drive,
                                      abilities.canPowerOff, abilities.ejectable)) < 0 ||
                    (r = sd_bus_message_exit_container(m)) < 0) {
                    return r;
                }
            }
            // Two levels are left here: the array of properties, then the entry of this interface.
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
                (r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
        }
        // Again two levels: the array of interfaces, then the entry of this object. Skipping
        // either would leave the next enter call at the wrong depth.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        drives[path] = abilities;
        // UDisks2 gives the number in dev_t's own encoding, so it compares directly with makedev's
        // or stat's. The first match is kept.
        if (isBlock && deviceNumber == static_cast<std::uint64_t>(wanted) && found.block.empty()) {
            found.block = path;
            found.filesystem = hasFilesystem;
            found.drive = drive;
        }
    }
    if (r < 0) {
        return r;
    }
    // With no block device found, found.drive is still empty, which is no object's path, so
    // nothing is looked up. A drive of "/" leaves the abilities false unless an object has that
    // path.
    if (auto drive = drives.find(found.drive); drive != drives.end()) {
        found.canPowerOff = drive->second.canPowerOff;
        found.ejectable = drive->second.ejectable;
    }
    return sd_bus_message_exit_container(m);
}

// Calls a UDisks2 method that takes only an empty options dictionary. Polkit may ask the person
// at the desktop for a password, so the call may wait for them.
int CallWithNoOptions(sd_bus* bus, const std::string& object, const char* interface,
                      const char* method, BusError& error) {
    Message call;
    Message reply;
    int r = sd_bus_message_new_method_call(bus, &call.message, kUdisks, object.c_str(), interface,
                                           method);
    // The permission to ask for a password is a flag of the message, so it must be set before the
    // call is sent. The 0 appended for "a{sv}" is the number of entries, an empty dictionary.
    if (r < 0 || (r = sd_bus_message_set_allow_interactive_authorization(call.message, 1)) < 0 ||
        (r = sd_bus_message_append(call.message, "a{sv}", 0)) < 0) {
        return r;
    }
    // The timeout given here takes the place of the connection's shorter default, which would end
    // the wait while data is still being written or a password typed.
    return sd_bus_call(bus, call.message, kDeviceCall, &error.error, &reply.message);
}

std::string JoinedHolders(const std::vector<std::string>& holders) {
    std::string text;
    for (const auto& holder : holders) {
        text += (text.empty() ? "" : ", ") + holder;
    }
    return text;
}

// The holders are looked up only after the unmount was refused, so the list can be empty: a
// program may have closed its files by then, or its /proc entries may be unreadable to this user.
// Only then does the message carry the service's own reason.
EjectResult BusyResult(const std::string& mountPoint, const std::string& why) {
    EjectResult result;
    result.outcome = EjectOutcome::Busy;
    result.holders = ProgramsUsing(mountPoint);
    if (result.holders.empty()) {
        result.message = mountPoint + " is in use by another program and was not unmounted (" +
                         why + "). Close what uses it, then eject again.";
    } else {
        result.message = mountPoint +
                         " is in use and was not unmounted: " + JoinedHolders(result.holders) +
                         " keeps files open there. Close it, then eject again.";
    }
    return result;
}

EjectResult NoUdisks(const std::string& mountPoint, const std::string& why) {
    return {EjectOutcome::NoService,
            "UDisks2, which ejects devices, is not running here (" + why + "), so " + mountPoint +
                " is still mounted. Unmount it by hand before unplugging it: as root, umount " +
                Quoted(mountPoint) + ".",
            {}};
}

}  // namespace

// Asks logind for an inhibitor and keeps a copy of the descriptor it answers with. Each early
// return leaves its reason in failure_. The connection closes when the constructor ends, but the
// inhibitor does not depend on it, only on the descriptor.
SleepBlock::SleepBlock(std::string_view why) {
    Bus bus;
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        failure_ = std::string("no system bus: ") + std::strerror(-r);
        return;
    }
    sd_bus_set_method_call_timeout(bus.bus, kQuickCall);
    BusError error;
    Message reply;
    // sd-bus takes terminated strings, which a string_view does not promise.
    const std::string reason(why);
    // The four strings are what to hold off, who asks, why, and the mode: "block" prevents sleep
    // for as long as the inhibitor lasts, where "delay" would only postpone it briefly.
    r = sd_bus_call_method(bus.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error.error,
                           &reply.message, "ssss", "sleep:idle", "Tessaly", reason.c_str(),
                           "block");
    if (r < 0) {
        failure_ =
            (error.NoService() ? "logind is not running: " : "logind refused: ") + error.Text(r);
        return;
    }
    int fd = -1;
    if ((r = sd_bus_message_read(reply.message, "h", &fd)) < 0) {
        failure_ = std::string("logind's answer did not parse: ") + std::strerror(-r);
        return;
    }
    // The reply owns its descriptor; the inhibitor lasts as long as a copy stays open.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec, so a
    // program started meanwhile cannot keep the inhibitor alive.
    if (fd_ < 0) {
        failure_ = std::string("the inhibitor could not be kept: ") + std::strerror(errno);
        return;
    }
    held_ = true;
}

SleepBlock::~SleepBlock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Works from path to mount, from mount to device number, and from there to the UDisks2 object to
// unmount. Powering off or ejecting the drive comes last, after the file system has been
// unmounted.
EjectResult EjectDevice(const std::filesystem::path& root) {
    std::error_code ec;
    // The mount table lists resolved paths, so a link or a ".." in `root` has to be resolved
    // before the comparison below.
    const std::filesystem::path resolved = std::filesystem::canonical(root, ec);
    if (ec) {
        return {EjectOutcome::NotADevice, root.string() + ": " + ec.message(), {}};
    }
    const auto mounts = ReadMounts();
    // The result points into `mounts`, which must therefore stay alive and unchanged while `mount`
    // is used.
    const linux_mounts::MountEntry* mount = linux_mounts::MountHolding(mounts, resolved.native());
    // The path must be the mount point itself: with a stick mounted at /media/stick,
    // /media/stick/photos is refused, so naming a folder never unmounts the volume around it. The
    // root file system is refused as well.
    if (mount == nullptr || mount->mountPoint != resolved.native() || mount->mountPoint == "/") {
        return {EjectOutcome::NotADevice,
                root.string() + " is not the mount point of a device: there is nothing to eject.",
                {}};
    }
    const std::string mountPoint = mount->mountPoint;
    const auto device = BlockDeviceOf(*mount);
    if (!device) {
        return {EjectOutcome::NotADevice,
                mountPoint + " is not on a block device (" + mount->source +
                    "): there is nothing to eject.",
                {}};
    }

    Bus bus;
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        return NoUdisks(mountPoint, std::string("no system bus: ") + std::strerror(-r));
    }
    sd_bus_set_method_call_timeout(bus.bus, kQuickCall);
    UdisksDevice found;
    {
        BusError error;
        Message reply;
        r = sd_bus_call_method(bus.bus, kUdisks, "/org/freedesktop/UDisks2",
                               "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                               &error.error, &reply.message, "");
        if (r < 0) {
            if (error.NoService()) {
                return NoUdisks(mountPoint, error.Text(r));
            }
            return {EjectOutcome::Failed, "UDisks2 did not answer: " + error.Text(r), {}};
        }
        // `found` holds copies, so it stays valid after the reply is released at the end of this
        // block.
        if ((r = FindInManagedObjects(reply.message, *device, found)) < 0) {
            return {EjectOutcome::Failed,
                    std::string("UDisks2's answer did not parse: ") + std::strerror(-r),
                    {}};
        }
    }
    const std::string number =
        std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
    // Unmount is a method of the Filesystem interface, so a block object without it is no use
    // here.
    if (found.block.empty() || !found.filesystem) {
        return {EjectOutcome::Failed,
                "UDisks2 does not know the device of " + mountPoint + " (" + number +
                    "), so it was not ejected.",
                {}};
    }

    {
        BusError error;
        r = CallWithNoOptions(bus.bus, found.block, kFilesystemInterface, "Unmount", error);
        if (r < 0) {
            // Busy is told apart from other failures because the person can act on it: BusyResult
            // names the programs to close.
            if (error.Is("org.freedesktop.UDisks2.Error.DeviceBusy")) {
                return BusyResult(mountPoint, error.Text(r));
            }
            if (error.NoService()) {
                return NoUdisks(mountPoint, error.Text(r));
            }
            return {EjectOutcome::Failed,
                    mountPoint + " was not unmounted: " + error.Text(r) + ".",
                    {}};
        }
    }
    // From here on the volume is unmounted, so the outcome is Unmounted or Ejected, never Failed,
    // even when the drive's own step goes wrong.
    if (found.drive == "/" || (!found.canPowerOff && !found.ejectable)) {
        return {EjectOutcome::Unmounted,
                mountPoint + " was unmounted: the device can be unplugged.",
                {}};
    }
    BusError error;
    // Powering off is preferred when the drive can do both; Eject is called only for a drive that
    // is ejectable but cannot be powered off.
    r = CallWithNoOptions(bus.bus, found.drive, kDriveInterface,
                          found.canPowerOff ? "PowerOff" : "Eject", error);
    if (r < 0) {
        return {EjectOutcome::Unmounted,
                mountPoint + " was unmounted: the device can be unplugged (it could not be " +
                    (found.canPowerOff ? "powered off" : "ejected") + ": " + error.Text(r) + ").",
                {}};
    }
    return {EjectOutcome::Ejected,
            mountPoint + " was unmounted and the device " +
                (found.canPowerOff ? "powered off" : "ejected") + ": it can be unplugged.",
            {}};
}

// Finds holders through /proc: a process counts when its working directory or one of its open
// descriptors leads to the folder or below it. `folder` is compared as text, so it should be
// spelled as the kernel spells it, as EjectDevice's resolved mount point is.
std::vector<std::string> ProgramsUsing(const std::filesystem::path& folder) {
    const std::string base = folder.native();
    // The character after the base must be a slash: for /media/a, /media/a/x is under it but
    // /media/ab is not.
    auto under = [&base](const std::string& target) {
        return target == base || (target.size() > base.size() && target.starts_with(base) &&
                                  target[base.size()] == '/');
    };
    // readlink does not terminate its result, so the length is passed on. A failure gives an empty
    // string, which is not under a non-empty folder.
    auto linkTarget = [](const std::string& link) {
        char buffer[4096];
        const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
        return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    };
    std::vector<std::string> holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return holders;
    }
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only the entries of /proc whose names are all digits are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string dir = "/proc/" + pid;
        bool holds = under(linkTarget(dir + "/cwd"));
        if (!holds) {
            // This fails for a process that has ended or whose descriptors this user may not list;
            // it is then passed over.
            if (DIR* fds = opendir((dir + "/fd").c_str())) {
                while (const dirent* fd = readdir(fds)) {
                    if (fd->d_name[0] != '.' && under(linkTarget(dir + "/fd/" + fd->d_name))) {
                        holds = true;
                        break;
                    }
                }
                closedir(fds);
            }
        }
        if (holds) {
            std::ifstream comm(dir + "/comm");
            std::string name;
            std::getline(comm, name);
            // A process that ended since the check has no name left to read and is listed as "a
            // program" with its number.
            holders.push_back((name.empty() ? std::string("a program") : name) + " (process " +
                              pid + ")");
        }
    }
    closedir(proc);
    return holders;
}

bool ShowDesktopNotice(std::string_view title, std::string_view body) {
    Bus bus;
    // Notifications belong to the person's session, hence the user bus and not the system bus used
    // above.
    if (sd_bus_open_user(&bus.bus) < 0) {
        return false;
    }
    sd_bus_set_method_call_timeout(bus.bus, kQuickCall);
    const std::string summary(title);
    const std::string text(body);
    BusError error;
    Message reply;
    // Id 0 asks for a new notice instead of replacing one, the lone 0 is an empty list of actions,
    // the 1 announces a single hint (desktop-entry, a string), and -1 leaves the display time to
    // the service.
    const int r = sd_bus_call_method(
        bus.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", &error.error, &reply.message, "susssasa{sv}i",
        "Tessaly", std::uint32_t{0}, "org.example.Tessaly", summary.c_str(), text.c_str(), 0, 1,
        "desktop-entry", "s", "org.example.Tessaly", std::int32_t{-1});
    return r >= 0;
}

void LogLine(std::string_view line) {
    const std::string text(line);
    // The line goes through "%s" because a percent sign in it would otherwise be read as a format.
    sd_journal_print(LOG_NOTICE, "%s", text.c_str());
}

// Accepts progress and shows nothing on this system.
void ShowTaskbarProgress(std::uintptr_t, std::uint64_t, std::uint64_t) {}

}  // namespace tessaly::platform
