#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "store/check.h"
#include "store/deletion.h"
#include "store/image_status.h"
#include "store/naming.h"
#include "store/reason.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;

std::set<std::string> AsSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

class DeleteImageFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { BuildStore(); }

    // A store with an image, its parts, files and links of the same stem, and its neighbours.
    void BuildStore() {
        fs::remove_all(store);
        fs::create_directories(store);
        fs::create_directories(outside / "sub");
        test::WriteText(outside / "sub" / "keep.iso", "outside");
        test::WriteText(outside / "Name.iso", "outside");
        for (const char* name : {"Name.iso", "Name.is1", "Name.is2", "Name.txt", "Name", "name.is1",
                                 "Other.iso", "Name2.iso", "...", ".iso", ".is1", ".hidden"}) {
            test::WriteText(store / name, name);
        }
        fs::create_directory(store / "Name.old");
        test::WriteText(store / "Name.old" / "inside.iso", "in a folder with the stem");
        fs::create_symlink(outside / "sub", store / "Name.dirlink");
        fs::create_symlink(outside / "Name.iso", store / "Name.filelink");
    }

    TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::path outside = dir / "pc";
};

// Deleting from the image's root or from one of its parts takes the same stem.
TEST_F(DeleteImageFilesTest, DeletesEveryFileOfTheExactStemAndNothingElse) {
    for (const char* node : {"Name.iso", "Name.is1"}) {
        SCOPED_TRACE(node);
        BuildStore();
        auto result = DeleteImageFiles(store, FileStem(node));

        EXPECT_EQ(AsSet(result.deleted),
                  (std::set<std::string>{"Name.iso", "Name.is1", "Name.is2", "Name.txt", "Name",
                                         "Name.dirlink", "Name.filelink"}));
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].path, (store / "Name.old").string());
        EXPECT_NE(result.failures[0].Message().find("folder"), std::string::npos);
        EXPECT_EQ(result.failures[0].kind, ErrorKind::IsAFolder);
        EXPECT_EQ(FolderNames(store),
                  (std::set<std::string>{"name.is1", "Other.iso", "Name2.iso", "...", ".iso",
                                         ".is1", ".hidden", "Name.old"}));
        // Links are removed themselves; what they point to, and the folder's content, stay.
        EXPECT_TRUE(fs::exists(store / "Name.old" / "inside.iso"));
        EXPECT_TRUE(fs::exists(outside / "sub" / "keep.iso"));
        EXPECT_TRUE(fs::exists(outside / "Name.iso"));
    }
}

// The empty stem is the stem of ".iso", ".is1" and ".hidden" alike: it names no image.
TEST_F(DeleteImageFilesTest, RefusesStemsThatAreNoEntryName) {
    auto before = FolderNames(store);
    for (const char* stem : {"", "..", ".", "../pc/Name", "sub/keep", "/"}) {
        SCOPED_TRACE(stem);
        auto result = DeleteImageFiles(store, stem);
        EXPECT_TRUE(result.refused);
        EXPECT_TRUE(result.deleted.empty());
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].path, stem);
        EXPECT_EQ(result.failures[0].kind, Reason::NoImage);
        EXPECT_NE(result.failures[0].Message().find("nothing was deleted"), std::string::npos);
    }
    EXPECT_EQ(FolderNames(store), before);
    EXPECT_TRUE(fs::exists(outside / "Name.iso"));
}

TEST(DeleteImageFilesMissingTest, MissingStoreDeletesNothing) {
    TempDir dir;
    auto result = DeleteImageFiles(dir / "_iso", "Name");
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_TRUE(result.failures.empty());
}

// A whole chain: the image and a full part, then the last part. Without its last part the chain
// would still look complete, so the image file must go before it.
void MakeWholeChain(const fs::path& store) {
    fs::create_directories(store);
    test::MakeSparseFile(store / "Name.iso", PartSize);
    test::MakeSparseFile(store / "Name.is1", PartSize);
    test::WriteText(store / "Name.is2", "last part");
}

bool ListedComplete(const fs::path& store, const std::string& name) {
    auto found = FindImage(store, name);
    return found && found.value() && found.value()->status == ImageStatus::Complete;
}

// A file that cannot be deleted is named with the reason. When it is the image file, nothing
// else goes: the whole image stays as it was, rather than a shorter chain that looks complete.
TEST(DeleteImageFilesFailureTest, AFileThatStaysIsNamedAndAnImageFileThatStaysKeepsItsParts) {
    struct Case {
        const char* locked;
        std::vector<std::string> deleted;
        std::vector<std::string> left;  // in the store afterwards
        bool imageComplete;             // the image is listed, complete
    };
    const Case cases[] = {
        {"Name.is1", {"Name.iso", "Name.is2"}, {"Name.is1"}, false},
        {"Name.iso", {}, {"Name.iso", "Name.is1", "Name.is2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        TempDir dir;
        fs::path store = dir / "_iso";
        MakeWholeChain(store);
        test::Immutable locked(store / c.locked);
        if (!locked.applied()) {
            GTEST_SKIP() << "the temporary folder's file system has no immutable flag (or no "
                            "CAP_LINUX_IMMUTABLE), so no undeletable file can be made here";
        }

        auto result = DeleteImageFiles(store, "Name");

        EXPECT_EQ(AsSet(result.deleted), AsSet(c.deleted));
        ASSERT_EQ(result.failures.size(), c.left.size());
        for (const Error& failure : result.failures) {
            const bool isLocked = failure.path == (store / c.locked).string();
            EXPECT_EQ(failure.code == std::errc::operation_not_permitted, isLocked)
                << failure.Message();
            if (!isLocked) {
                EXPECT_NE(failure.Message().find("because Name.iso could not be deleted"),
                          std::string::npos)
                    << failure.Message();
            }
        }
        EXPECT_EQ(FolderNames(store), AsSet(c.left));
        EXPECT_EQ(ListedComplete(store, "Name.iso"), c.imageComplete);
    }
}

#if defined(__linux__) && defined(__x86_64__)

// What a traced deletion did, in order: "unlink NAME" for each entry removed, "fsync PATH" for
// each file or folder flushed.
struct Trace {
    std::vector<std::string> calls;
    bool killed = false;
};

std::string ReadChildText(pid_t pid, unsigned long long address) {
    std::string text;
    for (;;) {
        errno = 0;
        long word = ptrace(PTRACE_PEEKDATA, pid, address + text.size(), nullptr);
        if (errno != 0) {
            return text;
        }
        const char* bytes = reinterpret_cast<const char*>(&word);
        for (std::size_t i = 0; i < sizeof word; ++i) {
            if (bytes[i] == '\0') {
                return text;
            }
            text.push_back(bytes[i]);
        }
    }
}

// Runs DeleteImageFiles in a child process under ptrace, recording its removals and flushes;
// with killAfter set, kills the child with SIGKILL as soon as that many removals are done.
Trace TraceDeletion(const fs::path& store, const std::string& stem, int killAfter = -1) {
    Trace trace;
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        DeleteImageFiles(store, stem);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool entering = true;
    std::string pending;  // the call being made, recorded when it succeeds
    int removals = 0;
    while (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
           WIFSTOPPED(status)) {
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            continue;
        }
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (entering) {
            pending.clear();
            if (regs.orig_rax == SYS_unlink) {
                pending = "unlink " + fs::path(ReadChildText(pid, regs.rdi)).filename().string();
            } else if (regs.orig_rax == SYS_unlinkat) {
                pending = "unlink " + fs::path(ReadChildText(pid, regs.rsi)).filename().string();
            } else if (regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync) {
                pending = "fsync " + fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                                      std::to_string(regs.rdi))
                                         .string();
            }
        } else if (!pending.empty() && static_cast<long long>(regs.rax) == 0) {
            trace.calls.push_back(pending);
            if (pending.starts_with("unlink ") && ++removals == killAfter) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                trace.killed = true;
                return trace;
            }
        }
        entering = !entering;
    }
    return trace;
}

class TracedDeletionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeWholeChain(store);
        for (const char* name : {"Name.ISO", "Name.txt", "Other.iso"}) {
            test::WriteText(store / name, name);
        }
    }
    TempDir dir;
    fs::path store = dir / "_iso";
};

// Both image files of the stem (letter case aside) are removed first and flushed with the folder
// before anything else of the stem goes; the rest is flushed at the end.
TEST_F(TracedDeletionTest, TheImageFilesGoFirstAndTheirRemovalIsDurableBeforeTheRest) {
    auto trace = TraceDeletion(store, "Name");
    // The locks a deletion holds go when it ends; they are not the image's files.
    std::erase_if(trace.calls, [](const std::string& call) {
        return call.find(".~lock-") != std::string::npos;
    });

    ASSERT_EQ(trace.calls.size(), 7u) << testing::PrintToString(trace.calls);
    const std::string flush = "fsync " + store.string();
    EXPECT_EQ(AsSet({trace.calls[0], trace.calls[1]}),
              (std::set<std::string>{"unlink Name.iso", "unlink Name.ISO"}));
    EXPECT_EQ(trace.calls[2], flush);
    EXPECT_EQ(AsSet({trace.calls.begin() + 3, trace.calls.end() - 1}),
              (std::set<std::string>{"unlink Name.is1", "unlink Name.is2", "unlink Name.txt"}));
    EXPECT_EQ(trace.calls.back(), flush);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"Other.iso"});
}

// Killed right after its first removal, a deletion leaves parts without an image: the listing
// has no image of that name any more, and check names each part as an orphan.
TEST_F(TracedDeletionTest, KilledAfterItsFirstRemovalItLeavesOrphansNotAShorterImage) {
    fs::remove(store / "Name.ISO");
    ASSERT_TRUE(ListedComplete(store, "Name.iso"));

    auto trace = TraceDeletion(store, "Name", 1);

    ASSERT_TRUE(trace.killed);
    EXPECT_EQ(trace.calls, std::vector<std::string>{"unlink Name.iso"});
    auto found = FindImage(store, "Name.iso");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found.value().has_value());
    std::set<std::string> orphans;
    for (const Finding& finding : CheckStore(store, PartSize)) {
        if (finding.kind == FindingKind::Orphan) {
            orphans.insert(finding.file);
        }
    }
    EXPECT_EQ(orphans, (std::set<std::string>{"Name.is1", "Name.is2"}));
}

#endif

}  // namespace
}  // namespace tessaly::store
