// tessaly-unplug-fs: a FUSE file system for the tests that can be unplugged like a USB device.
//
//   tessaly-unplug-fs [options] BACKING STATE MOUNTPOINT
//
// It shows the contents of BACKING at MOUNTPOINT. BACKING always holds what is durable, and only
// that: what a device would still hold after its power was cut. Every change is first made in
// memory and in STATE (a folder on the same file system as BACKING), and becomes durable only as
// a device's file system makes it so:
//
//  - a file's data and size when the file is flushed (fsync, fdatasync);
//  - a folder's entries (files and folders made, renamed or removed in it) when that folder is
//    flushed. A rename from one folder to another is two changes, one in each folder, each made
//    durable by the flush of its own folder, as on FAT, where the two entries are written apart.
//
// Unplugging drops what is not durable, or keeps a chosen part of it (--keep), and from then on
// every call fails with the chosen error (EIO unless --error says otherwise), as on a device that
// has gone. Unmounting ends the program with BACKING holding the durable state (a device still
// plugged in writes everything back when it is unmounted); mounting BACKING again is the replug.
//
// Options:
//   --unplug-at N        unplug at the N-th call that changes the device (write, truncate,
//                        create, mkdir, rename, unlink, rmdir, symlink, attribute changes, file
//                        and folder flushes): that call fails, as does every later one
//   --unplug-at-call N   unplug at the N-th call of any kind (lookups, reads, closes included)
//   --keep WHAT          what survives of the pending changes: none (the default), all, data
//                        (the data of every file, no folder entries) or entries (every folder's
//                        entries, no file data)
//   --keep-folder PATH   the entries of this folder (a path in the device: /_iso) survive too,
//                        as when the kernel wrote back one folder and not another
//   --vanish             the mount goes too when the device is unplugged (detached, as a desktop
//                        unmounts a device that was pulled out): paths then lead to the empty
//                        mount point, while files still open keep failing
//   --error NAME         the error of the calls after the unplug: EIO, ENODEV, ENXIO, ENOTCONN
//
// STATE receives:
//   trace      one line per call: "<call number> <change number or -> <call> <bytes or -> <path>",
//              the bytes being those asked to be read or written
//   unplugged  once unplugged: "<CLOCK_MONOTONIC ns> <call number> <change number> <how>"
//   control    a socket: a line "unplug" unplugs now and is answered "ok"; "counts" is answered
//              with the call and change numbers so far
//   order      the order of the entries of every durable folder, kept across mounts, since
//              BACKING's own file system may order its entries otherwise
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Kind { File, Folder, Link };

struct Node;
using NodePtr = std::shared_ptr<Node>;
using Entries = std::vector<std::pair<std::string, NodePtr>>;

// A file, a folder or a symbolic link of the device.
struct Node {
    Kind kind = Kind::File;
    std::uint64_t ino = 0;
    mode_t mode = 0;
    // File: the durable data, STATE/objects/<ino>, the same file as its durable names in
    // BACKING; the live data, STATE/live/<ino>, while it differs from the durable data.
    int durable = -1;
    int live = -1;
    // Folder: its entries as the mounted volume shows them, and as they are durable.
    Entries liveEntries;
    Entries durableEntries;
    // Link: its target.
    std::string target;
    timespec times{};
};

struct Options {
    fs::path backing;
    fs::path state;
    long unplugAtChange = 0;
    long unplugAtCall = 0;
    bool keepData = false;
    bool keepEntries = false;
    std::vector<std::string> keepFolders;
    bool vanish = false;
    std::string mountPoint;
    int error = EIO;
};

Options options;
std::mutex mutex;
NodePtr root;
std::uint64_t nextIno = 1;
std::vector<NodePtr> allFiles;    // every file made or loaded, named or not
std::vector<NodePtr> allFolders;  // every folder made or loaded
// Open files and folders, with the path they were opened by (calls on them come without one).
struct Opened {
    NodePtr node;
    std::string path;
};
std::map<std::uint64_t, Opened> handles;
std::uint64_t nextHandle = 1;
long calls = 0;
long changes = 0;
bool unplugged = false;
std::FILE* trace = nullptr;
int controlSocket = -1;
std::atomic<bool> ending{false};

fs::path ObjectPath(std::uint64_t ino) {
    return options.state / "objects" / std::to_string(ino);
}
fs::path LivePath(std::uint64_t ino) {
    return options.state / "live" / std::to_string(ino);
}

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

NodePtr NewNode(Kind kind, mode_t mode) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->ino = nextIno++;
    node->mode = mode & 07777;
    node->times = Now();
    if (kind == Kind::Folder) {
        allFolders.push_back(node);
    }
    return node;
}

// --- data ------------------------------------------------------------------------------------

off_t SizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Copies the data of `from` over `to`, holes kept as holes; `to` ends with `from`'s size.
bool CopyData(int from, int to) {
    off_t size = SizeOf(from);
    if (::ftruncate(to, 0) != 0 || ::ftruncate(to, size) != 0) {
        return false;
    }
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0) {
            break;  // only a hole follows
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            hole = size;
        }
        for (off_t pos = data; pos < hole;) {
            auto n = static_cast<std::size_t>(std::min<off_t>(hole - pos, off_t(buffer.size())));
            ssize_t got = ::pread(from, buffer.data(), n, pos);
            if (got <= 0 ||
                ::pwrite(to, buffer.data(), static_cast<std::size_t>(got), pos) != got) {
                return false;
            }
            pos += got;
        }
        at = hole;
    }
    return true;
}

// The live data of a file, made from its durable data before the first change.
int Live(Node& file) {
    if (file.live < 0) {
        int fd = ::open(LivePath(file.ino).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !CopyData(file.durable, fd)) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        file.live = fd;
    }
    return file.live;
}

int Current(const Node& file) {
    return file.live >= 0 ? file.live : file.durable;
}

// fsync: the live data becomes the durable data.
bool FlushData(Node& file) {
    if (file.live < 0) {
        return true;
    }
    if (!CopyData(file.live, file.durable)) {
        return false;
    }
    ::close(file.live);
    file.live = -1;
    ::unlink(LivePath(file.ino).c_str());
    return true;
}

bool AllZero(const char* data, std::size_t size) {
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// --- the durable state in BACKING ------------------------------------------------------------

// Makes `at` in BACKING hold exactly the durable entries of `folder`, files as hard links to
// their durable data, and records their order.
void Materialize(const fs::path& at, const Node& folder, const std::string& relative,
                 std::ostream& order) {
    std::error_code ec;
    for (fs::directory_iterator it(at, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto found = std::find_if(folder.durableEntries.begin(), folder.durableEntries.end(),
                                  [&](const auto& entry) { return entry.first == name; });
        if (found == folder.durableEntries.end()) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    for (const auto& [name, node] : folder.durableEntries) {
        fs::path path = at / name;
        order << relative << '/' << name << '\0';
        struct stat st {};
        bool exists = ::lstat(path.c_str(), &st) == 0;
        std::error_code ignored;
        if (node->kind == Kind::File) {
            struct stat object {};
            ::fstat(node->durable, &object);
            if (!exists || !S_ISREG(st.st_mode) || st.st_ino != object.st_ino) {
                fs::remove_all(path, ignored);
                if (::link(ObjectPath(node->ino).c_str(), path.c_str()) != 0) {
                    std::fprintf(stderr, "cannot link %s: %s\n", path.c_str(),
                                 std::strerror(errno));
                }
            }
        } else if (node->kind == Kind::Folder) {
            if (!exists || !S_ISDIR(st.st_mode)) {
                fs::remove_all(path, ignored);
                ::mkdir(path.c_str(), 0755);
            }
            Materialize(path, *node, relative + '/' + name, order);
        } else {
            char target[4096];
            ssize_t n = exists && S_ISLNK(st.st_mode)
                            ? ::readlink(path.c_str(), target, sizeof target)
                            : -1;
            if (n < 0 || std::string(target, static_cast<std::size_t>(n)) != node->target) {
                fs::remove_all(path, ignored);
                if (::symlink(node->target.c_str(), path.c_str()) != 0) {
                    std::fprintf(stderr, "cannot link %s: %s\n", path.c_str(),
                                 std::strerror(errno));
                }
            }
        }
    }
}

void MaterializeAll() {
    std::ostringstream order;
    Materialize(options.backing, *root, "", order);
    std::ofstream(options.state / "order", std::ios::binary | std::ios::trunc) << order.str();
}

std::map<std::string, std::vector<std::string>> ReadOrder() {
    std::map<std::string, std::vector<std::string>> order;
    std::ifstream in(options.state / "order", std::ios::binary);
    std::string record;
    while (std::getline(in, record, '\0')) {
        auto slash = record.rfind('/');
        if (slash != std::string::npos) {
            order[record.substr(0, slash)].push_back(record.substr(slash + 1));
        }
    }
    return order;
}

// Loads a folder of BACKING: everything in it is durable.
bool Load(const fs::path& at, Node& folder, const std::string& relative,
          const std::map<std::string, std::vector<std::string>>& order) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return false;
    }
    // The recorded order first, then what it does not know, by name.
    std::vector<std::string> known;
    if (auto found = order.find(relative); found != order.end()) {
        known = found->second;
    }
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        auto ia = std::find(known.begin(), known.end(), a) - known.begin();
        auto ib = std::find(known.begin(), known.end(), b) - known.begin();
        return ia != ib ? ia < ib : a < b;
    });
    for (const auto& name : names) {
        fs::path path = at / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return false;
        }
        NodePtr node;
        if (S_ISDIR(st.st_mode)) {
            node = NewNode(Kind::Folder, st.st_mode);
            if (!Load(path, *node, relative + '/' + name, order)) {
                return false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            node = NewNode(Kind::Link, st.st_mode);
            char target[4096];
            ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            node->target.assign(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else if (S_ISREG(st.st_mode)) {
            node = NewNode(Kind::File, st.st_mode);
            if (::link(path.c_str(), ObjectPath(node->ino).c_str()) != 0) {
                std::fprintf(stderr,
                             "%s: cannot link into STATE (is it on BACKING's file system?): %s\n",
                             path.c_str(), std::strerror(errno));
                return false;
            }
            node->durable = ::open(ObjectPath(node->ino).c_str(), O_RDWR | O_CLOEXEC);
            if (node->durable < 0) {
                return false;
            }
            node->times = st.st_mtim;
            allFiles.push_back(node);
        } else {
            continue;  // pipes and devices are not part of a device's volume
        }
        folder.liveEntries.emplace_back(name, node);
    }
    folder.durableEntries = folder.liveEntries;
    return true;
}

// --- unplugging ------------------------------------------------------------------------------

NodePtr Resolve(const char* path, int& error);

void Unplug(const char* how) {
    if (unplugged) {
        return;
    }
    if (options.keepData) {
        for (auto& file : allFiles) {
            FlushData(*file);
        }
    }
    if (options.keepEntries) {
        for (auto& folder : allFolders) {
            folder->durableEntries = folder->liveEntries;
        }
    }
    for (const auto& path : options.keepFolders) {
        int error = 0;
        NodePtr folder = Resolve(path.c_str(), error);
        if (folder && folder->kind == Kind::Folder) {
            folder->durableEntries = folder->liveEntries;
        }
    }
    MaterializeAll();
    unplugged = true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::ofstream(options.state / "unplugged")
        << (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) << ' ' << calls << ' '
        << changes << ' ' << how << '\n';
    if (trace != nullptr) {
        std::fprintf(trace, "unplugged %s\n", how);
        std::fflush(trace);
    }
    if (options.vanish) {
        std::thread([] { ::umount2(options.mountPoint.c_str(), MNT_DETACH); }).detach();
    }
}

// Every call passes here first: it is counted and traced, and it fails once the device is gone.
// Returns 0 to go on, or the negated error.
// `bytes`: for a read or a write, the bytes asked for.
int Enter(const char* call, const char* path, bool change, std::optional<std::size_t> bytes = {}) {
    ++calls;
    if (change) {
        ++changes;
    }
    if (trace != nullptr) {
        const std::string changeField = change ? std::to_string(changes) : "-";
        const std::string bytesField = bytes ? std::to_string(*bytes) : "-";
        std::fprintf(trace, "%ld %s %s %s %s\n", calls, changeField.c_str(), call,
                     bytesField.c_str(), path ? path : "");
        std::fflush(trace);
    }
    if (!unplugged) {
        if (change && options.unplugAtChange > 0 && changes == options.unplugAtChange) {
            Unplug("at-change");
        } else if (options.unplugAtCall > 0 && calls == options.unplugAtCall) {
            Unplug("at-call");
        }
    }
    return unplugged ? -options.error : 0;
}

// --- the tree ----------------------------------------------------------------------------------

std::vector<std::string> Split(const char* path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(*p);
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

Entries::iterator FindEntry(Node& folder, const std::string& name) {
    return std::find_if(folder.liveEntries.begin(), folder.liveEntries.end(),
                        [&](const auto& entry) { return entry.first == name; });
}

// The node at a path, or the error.
NodePtr Resolve(const char* path, int& error) {
    NodePtr node = root;
    for (const auto& part : Split(path)) {
        if (node->kind != Kind::Folder) {
            error = -ENOTDIR;
            return nullptr;
        }
        auto found = FindEntry(*node, part);
        if (found == node->liveEntries.end()) {
            error = -ENOENT;
            return nullptr;
        }
        node = found->second;
    }
    return node;
}

// The folder holding a path and the path's last name.
NodePtr Parent(const char* path, std::string& name, int& error) {
    auto parts = Split(path);
    if (parts.empty()) {
        error = -EBUSY;
        return nullptr;
    }
    name = parts.back();
    std::string folder = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += parts[i] + "/";
    }
    NodePtr parent = Resolve(folder.c_str(), error);
    if (parent && parent->kind != Kind::Folder) {
        error = -ENOTDIR;
        return nullptr;
    }
    return parent;
}

NodePtr Handle(const fuse_file_info* fi) {
    if (fi == nullptr) {
        return nullptr;
    }
    auto found = handles.find(fi->fh);
    return found == handles.end() ? nullptr : found->second.node;
}

// The path of a call: the one given, else the one its open file was opened by.
const char* PathOf(const char* path, const fuse_file_info* fi) {
    if (path != nullptr || fi == nullptr) {
        return path;
    }
    auto found = handles.find(fi->fh);
    return found == handles.end() ? nullptr : found->second.path.c_str();
}

void Fill(const Node& node, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = node.ino;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_atim = st->st_mtim = st->st_ctim = node.times;
    st->st_blksize = 4096;
    if (node.kind == Kind::File) {
        struct stat data {};
        ::fstat(Current(node), &data);
        st->st_mode = S_IFREG | node.mode;
        st->st_nlink = 1;
        st->st_size = data.st_size;
        st->st_blocks = data.st_blocks;
    } else if (node.kind == Kind::Folder) {
        st->st_mode = S_IFDIR | node.mode;
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.target.size());
    }
}

std::uint64_t Open(const NodePtr& node, const char* path) {
    std::uint64_t handle = nextHandle++;
    handles[handle] = Opened{node, path != nullptr ? path : ""};
    return handle;
}

// --- the calls ---------------------------------------------------------------------------------

using Lock = std::lock_guard<std::mutex>;

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;
    cfg->nullpath_ok = 1;
    cfg->hard_remove = 1;
    cfg->direct_io = 1;  // every read and write comes here, none is served or held by the cache
    cfg->kernel_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("getattr", PathOf(path, fi), false)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    int error = 0;
    if (!node) {
        node = Resolve(path, error);
    }
    if (!node) {
        return error;
    }
    Fill(*node, st);
    return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
    Lock lock(mutex);
    if (int rc = Enter("readlink", path, false)) {
        return rc;
    }
    int error = 0;
    NodePtr node = Resolve(path, error);
    if (!node) {
        return error;
    }
    if (node->kind != Kind::Link) {
        return -EINVAL;
    }
    std::size_t n = std::min(size - 1, node->target.size());
    std::memcpy(buffer, node->target.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Adds a new entry to a folder, after its last one.
int AddEntry(const char* path, const NodePtr& node) {
    std::string name;
    int error = 0;
    NodePtr parent = Parent(path, name, error);
    if (!parent) {
        return error;
    }
    if (FindEntry(*parent, name) != parent->liveEntries.end()) {
        return -EEXIST;
    }
    if (name.size() > 255) {
        return -ENAMETOOLONG;
    }
    parent->liveEntries.emplace_back(name, node);
    return 0;
}

int MkDir(const char* path, mode_t mode) {
    Lock lock(mutex);
    if (int rc = Enter("mkdir", path, true)) {
        return rc;
    }
    return AddEntry(path, NewNode(Kind::Folder, mode));
}

int SymLink(const char* target, const char* path) {
    Lock lock(mutex);
    if (int rc = Enter("symlink", path, true)) {
        return rc;
    }
    NodePtr node = NewNode(Kind::Link, 0777);
    node->target = target;
    return AddEntry(path, node);
}

int Remove(const char* path, bool folder) {
    std::string name;
    int error = 0;
    NodePtr parent = Parent(path, name, error);
    if (!parent) {
        return error;
    }
    auto found = FindEntry(*parent, name);
    if (found == parent->liveEntries.end()) {
        return -ENOENT;
    }
    const Node& node = *found->second;
    if (folder && node.kind != Kind::Folder) {
        return -ENOTDIR;
    }
    if (!folder && node.kind == Kind::Folder) {
        return -EISDIR;
    }
    if (folder && !node.liveEntries.empty()) {
        return -ENOTEMPTY;
    }
    parent->liveEntries.erase(found);
    return 0;
}

int Unlink(const char* path) {
    Lock lock(mutex);
    if (int rc = Enter("unlink", path, true)) {
        return rc;
    }
    return Remove(path, false);
}

int RmDir(const char* path) {
    Lock lock(mutex);
    if (int rc = Enter("rmdir", path, true)) {
        return rc;
    }
    return Remove(path, true);
}

bool Inside(const Node& folder, const Node& node) {
    if (&folder == &node) {
        return true;
    }
    for (const auto& entry : folder.liveEntries) {
        if (entry.second->kind == Kind::Folder && Inside(*entry.second, node)) {
            return true;
        }
    }
    return false;
}

int Rename(const char* from, const char* to, unsigned int flags) {
    Lock lock(mutex);
    if (int rc = Enter("rename", from, true)) {
        return rc;
    }
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
        return -EINVAL;
    }
    std::string fromName, toName;
    int error = 0;
    NodePtr fromParent = Parent(from, fromName, error);
    if (!fromParent) {
        return error;
    }
    NodePtr toParent = Parent(to, toName, error);
    if (!toParent) {
        return error;
    }
    auto source = FindEntry(*fromParent, fromName);
    if (source == fromParent->liveEntries.end()) {
        return -ENOENT;
    }
    NodePtr node = source->second;
    if (node->kind == Kind::Folder && Inside(*node, *toParent)) {
        return -EINVAL;
    }
    auto target = FindEntry(*toParent, toName);
    if (target != toParent->liveEntries.end()) {
        if (target->second == node) {
            return 0;
        }
        if ((flags & RENAME_NOREPLACE) != 0) {
            return -EEXIST;
        }
        const Node& replaced = *target->second;
        if (node->kind == Kind::Folder && replaced.kind != Kind::Folder) {
            return -ENOTDIR;
        }
        if (node->kind != Kind::Folder && replaced.kind == Kind::Folder) {
            return -EISDIR;
        }
        if (replaced.kind == Kind::Folder && !replaced.liveEntries.empty()) {
            return -ENOTEMPTY;
        }
        // The replaced entry's place is taken over, as FAT rewrites the existing entry.
        target->second = node;
        fromParent->liveEntries.erase(FindEntry(*fromParent, fromName));
        return 0;
    }
    fromParent->liveEntries.erase(source);
    toParent->liveEntries.emplace_back(toName, node);
    return 0;
}

int Link(const char* from, const char* to) {
    Lock lock(mutex);
    if (int rc = Enter("link", to, true)) {
        return rc;
    }
    (void)from;
    return -EPERM;  // FAT has no hard links
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("chmod", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    int error = 0;
    if (!node) {
        node = Resolve(path, error);
    }
    if (!node) {
        return error;
    }
    node->mode = mode & 07777;
    return 0;
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("chown", path, true)) {
        return rc;
    }
    (void)fi;
    (void)uid;
    (void)gid;
    return -EPERM;  // FAT has no owners
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("truncate", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    int error = 0;
    if (!node) {
        node = Resolve(path, error);
    }
    if (!node) {
        return error;
    }
    if (node->kind != Kind::File) {
        return -EISDIR;
    }
    int fd = Live(*node);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        return -EIO;
    }
    node->times = Now();
    return 0;
}

int UTimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("utimens", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    int error = 0;
    if (!node) {
        node = Resolve(path, error);
    }
    if (!node) {
        return error;
    }
    if (tv != nullptr && tv[1].tv_nsec != UTIME_OMIT) {
        node->times = tv[1].tv_nsec == UTIME_NOW ? Now() : tv[1];
    }
    return 0;
}

int OpenFile(const char* path, fuse_file_info* fi) {
    Lock lock(mutex);
    bool truncates = (fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY;
    if (int rc = Enter(truncates ? "open-truncate" : "open", path, truncates)) {
        return rc;
    }
    int error = 0;
    NodePtr node = Resolve(path, error);
    if (!node) {
        return error;
    }
    if (node->kind != Kind::File) {
        return -EISDIR;
    }
    if (truncates) {
        int fd = Live(*node);
        if (fd < 0 || ::ftruncate(fd, 0) != 0) {
            return -EIO;
        }
    }
    fi->fh = Open(node, path);
    fi->direct_io = 1;
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("create", path, true)) {
        return rc;
    }
    int error = 0;
    NodePtr existing = Resolve(path, error);
    if (existing) {
        if ((fi->flags & O_EXCL) != 0) {
            return -EEXIST;
        }
        if (existing->kind != Kind::File) {
            return -EISDIR;
        }
        if ((fi->flags & O_TRUNC) != 0) {
            int fd = Live(*existing);
            if (fd < 0 || ::ftruncate(fd, 0) != 0) {
                return -EIO;
            }
        }
        fi->fh = Open(existing, path);
        fi->direct_io = 1;
        return 0;
    }
    NodePtr node = NewNode(Kind::File, mode);
    node->durable =
        ::open(ObjectPath(node->ino).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (node->durable < 0) {
        return -EIO;
    }
    allFiles.push_back(node);
    if (int rc = AddEntry(path, node)) {
        return rc;
    }
    fi->fh = Open(node, path);
    fi->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("read", PathOf(path, fi), false, size)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    ssize_t n = ::pread(Current(*node), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char* path, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("write", PathOf(path, fi), true, size)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    int fd = Live(*node);
    if (fd < 0) {
        return -EIO;
    }
    if ((fi->flags & O_APPEND) != 0) {
        offset = SizeOf(fd);
    }
    node->times = Now();
    auto end = static_cast<off_t>(offset + static_cast<off_t>(size));
    if (AllZero(data, size)) {
        // Zeros are kept as a hole, so large sparse sources cost no disk.
        off_t current = SizeOf(fd);
        if (offset < current) {
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                        std::min(end, current) - offset);
        }
        if (end > current && ::ftruncate(fd, end) != 0) {
            return -errno;
        }
        return static_cast<int>(size);
    }
    ssize_t n = ::pwrite(fd, data, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int StatFs(const char* path, struct statvfs* st) {
    Lock lock(mutex);
    if (int rc = Enter("statfs", path, false)) {
        return rc;
    }
    return ::statvfs(options.backing.c_str(), st) == 0 ? 0 : -errno;
}

int Flush(const char* path, fuse_file_info* fi) {
    Lock lock(mutex);
    (void)fi;
    return Enter("close", PathOf(path, fi), false);
}

int Release(const char* path, fuse_file_info* fi) {
    Lock lock(mutex);
    (void)path;
    handles.erase(fi->fh);
    return 0;
}

int FSync(const char* path, int datasync, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter(datasync ? "fdatasync" : "fsync", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    return FlushData(*node) ? 0 : -EIO;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("opendir", path, false)) {
        return rc;
    }
    int error = 0;
    NodePtr node = Resolve(path, error);
    if (!node) {
        return error;
    }
    if (node->kind != Kind::Folder) {
        return -ENOTDIR;
    }
    fi->fh = Open(node, path);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
            fuse_file_info* fi, fuse_readdir_flags flags) {
    Lock lock(mutex);
    (void)offset;
    (void)flags;
    if (int rc = Enter("readdir", PathOf(path, fi), false)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    filler(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    filler(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, child] : node->liveEntries) {
        struct stat st {};
        Fill(*child, &st);
        if (filler(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    return 0;
}

int ReleaseDir(const char* path, fuse_file_info* fi) {
    Lock lock(mutex);
    (void)path;
    handles.erase(fi->fh);
    return 0;
}

int FSyncDir(const char* path, int datasync, fuse_file_info* fi) {
    Lock lock(mutex);
    (void)datasync;
    if (int rc = Enter("fsyncdir", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    node->durableEntries = node->liveEntries;
    MaterializeAll();
    return 0;
}

int Access(const char* path, int mask) {
    Lock lock(mutex);
    (void)mask;
    if (int rc = Enter("access", path, false)) {
        return rc;
    }
    int error = 0;
    return Resolve(path, error) ? 0 : error;
}

int FAllocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    Lock lock(mutex);
    if (int rc = Enter("fallocate", PathOf(path, fi), true)) {
        return rc;
    }
    NodePtr node = Handle(fi);
    if (!node) {
        return -EBADF;
    }
    int fd = Live(*node);
    if (fd < 0) {
        return -EIO;
    }
    return ::fallocate(fd, mode, offset, length) == 0 ? 0 : -errno;
}

// --- the control socket ------------------------------------------------------------------------

void Serve() {
    while (!ending) {
        int client = ::accept4(controlSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        char line[64] = {};
        ssize_t n = ::read(client, line, sizeof line - 1);
        std::string command(line, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        std::string answer;
        {
            Lock lock(mutex);
            if (command.starts_with("unplug")) {
                Unplug("control");
                answer = "ok\n";
            } else if (command.starts_with("counts")) {
                answer = std::to_string(calls) + " " + std::to_string(changes) + "\n";
            } else {
                answer = "unknown command\n";
            }
        }
        if (::write(client, answer.data(), answer.size()) < 0) {
            std::perror("control");
        }
        ::close(client);
    }
}

bool Listen() {
    std::string path = (options.state / "control").string();
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "the control socket's path is too long: %s\n", path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    controlSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return controlSocket >= 0 &&
           ::bind(controlSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(controlSocket, 4) == 0;
}

std::optional<int> ErrorNamed(const std::string& name) {
    const std::pair<const char*, int> known[] = {
        {"EIO", EIO}, {"ENODEV", ENODEV}, {"ENXIO", ENXIO}, {"ENOTCONN", ENOTCONN}};
    for (const auto& [text, value] : known) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "tessaly-unplug-fs: %s\nusage: tessaly-unplug-fs [--unplug-at N] "
                 "[--unplug-at-call N] [--keep none|all|data|entries] [--keep-folder PATH] "
                 "[--vanish] [--error EIO|ENODEV|ENXIO|"
                 "ENOTCONN] BACKING STATE MOUNTPOINT\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--unplug-at") {
            options.unplugAtChange = std::atol(value().c_str());
        } else if (arg == "--unplug-at-call") {
            options.unplugAtCall = std::atol(value().c_str());
        } else if (arg == "--keep") {
            std::string keep = value();
            if (keep != "none" && keep != "all" && keep != "data" && keep != "entries") {
                return Usage("--keep takes none, all, data or entries");
            }
            options.keepData = keep == "all" || keep == "data";
            options.keepEntries = keep == "all" || keep == "entries";
        } else if (arg == "--vanish") {
            options.vanish = true;
        } else if (arg == "--keep-folder") {
            options.keepFolders.push_back(value());
        } else if (arg == "--error") {
            auto error = ErrorNamed(value());
            if (!error) {
                return Usage("--error takes EIO, ENODEV, ENXIO or ENOTCONN");
            }
            options.error = *error;
        } else if (arg.starts_with("--")) {
            return Usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) {
        return Usage("BACKING, STATE and MOUNTPOINT are needed");
    }
    options.backing = fs::absolute(positional[0]);
    options.state = fs::absolute(positional[1]);
    options.mountPoint = fs::absolute(positional[2]).string();
    std::error_code ec;
    for (const char* folder : {"objects", "live"}) {
        fs::remove_all(options.state / folder, ec);
        fs::create_directories(options.state / folder, ec);
    }
    fs::remove(options.state / "unplugged", ec);
    trace = std::fopen((options.state / "trace").c_str(), "w");

    root = NewNode(Kind::Folder, 0755);
    if (!Load(options.backing, *root, "", ReadOrder())) {
        std::fprintf(stderr, "tessaly-unplug-fs: cannot load %s\n", options.backing.c_str());
        return 1;
    }
    if (!Listen()) {
        std::fprintf(stderr, "tessaly-unplug-fs: no control socket: %s\n", std::strerror(errno));
        return 1;
    }
    std::thread control(Serve);

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.symlink = SymLink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.open = OpenFile;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FSyncDir;
    ops.access = Access;
    ops.create = Create;
    ops.utimens = UTimens;
    ops.fallocate = FAllocate;

    std::string program = argv[0];
    std::string mountPoint = positional[2];
    std::vector<std::string> fuseArgs = {
        program, "-f", "-s", "-o", "fsname=unplug,subtype=tessaly-unplug", mountPoint};
    std::vector<char*> fuseArgv;
    for (auto& arg : fuseArgs) {
        fuseArgv.push_back(arg.data());
    }
    int rc = fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &ops, nullptr);

    ending = true;
    ::shutdown(controlSocket, SHUT_RDWR);
    control.join();
    ::close(controlSocket);
    {
        // An unmount writes back everything, as a device's is before it is pulled out safely.
        Lock lock(mutex);
        if (!unplugged) {
            for (auto& file : allFiles) {
                FlushData(*file);
            }
            for (auto& folder : allFolders) {
                folder->durableEntries = folder->liveEntries;
            }
            MaterializeAll();
        }
    }
    if (trace != nullptr) {
        std::fclose(trace);
    }
    return rc;
}
