// Real faults against the built tessaly-cli while a put replaces an earlier image of the same
// name: a kill, a system call that fails, a stop signal, a file size limit. After each one:
// `list --json` calls no image complete whose bytes are wrong, the earlier image is whole unless
// the new one completed, and `check` tells what a killed run left (and `check --fix` clears it)
// while a failure or a stop leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/commit_table.h"
#include "store/naming.h"
#include "store/transfer_names.h"
#include "support/cli_runner.h"
#include "support/fat32_volume.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;

// Waits until a put has a temporary file in the store, so it is writing; false when it ended
// first or took more than ten seconds.
bool WaitForTempFile(const fs::path& store, CliProcess& process) {
    auto deadline = Clock::now() + 10s;
    while (!process.Exited() && Clock::now() < deadline) {
        std::error_code ec;
        for (fs::directory_iterator it(store, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            auto parsed = store::ParseTransferFileName(it->path().filename().string());
            if (parsed && parsed->kind == store::TransferFileKind::Temp) {
                return true;
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The kinds of `check`'s findings, one per line ("kind: file: explanation").
std::vector<std::string> FindingKinds(const CliRun& check) {
    std::vector<std::string> kinds;
    if (check.exitCode != 3) {
        return kinds;
    }
    std::istringstream lines(check.out);
    std::string line;
    while (std::getline(lines, line)) {
        kinds.push_back(line.substr(0, line.find(": ")));
    }
    return kinds;
}

enum class Earlier { OneFile, Chain };
// Whose bytes an image holds: the first or the second of two sources, or neither's.
enum class Holder { Nobody, First, Second };

void PrintTo(Holder holder, std::ostream* out) {
    *out << (holder == Holder::First    ? "the first source's bytes"
             : holder == Holder::Second ? "the second source's bytes"
                                        : "no source's bytes");
}

const char* const Removed = "m.iso was not stored; the files written for it were removed";
const char* const NothingWritten = "m.iso was not stored; nothing was written to the device";
const char* const UndoLeft =
    "m.iso was not stored; what was written for it could not all be removed";
// A flush after the new image got its names failed: it stays, as the earlier one is gone.
const char* const Placed =
    "m.iso was not stored; its files are in place, but the device did not "
    "confirm the last steps";

class PutFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"one", "chain", "new", "big"}) {
            fs::create_directory(sources_ / folder);
        }
        WritePatternFile(EarlierSource(Earlier::OneFile), 2 * MiB + 11, 1);
        // The chain's bytes as one file: two parts of zeros, then the last part.
        MakeSparseFile(EarlierSource(Earlier::Chain), 2 * store::PartSize);
        std::ofstream(EarlierSource(Earlier::Chain), std::ios::binary | std::ios::app) << ChainTail;
        WritePatternFile(SmallSource(), 3 * MiB + 5, 2);  // 25 blocks
        MakeSparseFile(BigSource(), 1ULL << 30);          // time to send a signal, or to collide
    }

    std::string Device() const { return device_.path().string(); }
    fs::path Store() const { return device_ / "_iso"; }
    fs::path EarlierSource(Earlier earlier) const {
        return sources_ / (earlier == Earlier::OneFile ? "one" : "chain") / "m.iso";
    }
    fs::path SmallSource() const { return sources_ / "new" / "m.iso"; }
    fs::path BigSource() const { return sources_ / "big" / "m.iso"; }

    static std::set<std::string> EarlierNames(Earlier earlier) {
        if (earlier == Earlier::OneFile) {
            return {"m.iso"};
        }
        return {"m.iso", "m.is1", "m.is2"};
    }

    // The store holds m.iso as stored earlier: put from a file of other bytes, or a chain of
    // three files made by hand, since the CLI always uses the real part size.
    void StoreEarlier(Earlier earlier) {
        fs::remove_all(Store());
        if (earlier == Earlier::OneFile) {
            auto run = RunCli({"put", Device(), EarlierSource(earlier).string()});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        } else {
            fs::create_directory(Store());
            MakeSparseFile(Store() / "m.iso", store::PartSize);
            MakeSparseFile(Store() / "m.is1", store::PartSize);
            WriteText(Store() / "m.is2", ChainTail);
        }
        auto list = RunCli({"list", Device(), "--json"});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        auto listed = Json::parse(list.out);
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_EQ(listed[0]["status"], "complete");
        ASSERT_EQ(listed[0]["files"].size(), EarlierNames(earlier).size());
    }

    // No image that `list --json` calls complete holds other bytes than one of the two sources,
    // its stored files read in chain order. Says whose bytes m.iso holds (Nobody when it is not
    // listed complete).
    Holder ExpectNothingFalselyComplete(const fs::path& first, const fs::path& second) {
        auto run = RunCli({"list", Device(), "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        Holder holder = Holder::Nobody;
        for (const auto& image : Json::parse(run.out)) {
            if (image["status"] != "complete") {
                continue;
            }
            std::string name = image["name"];
            std::vector<fs::path> chain;
            for (const std::string& file :
                 store::ChainNames(name, static_cast<int>(image["files"].size()))) {
                chain.push_back(Store() / file);
            }
            Holder is = SameBytes(chain, first)    ? Holder::First
                        : SameBytes(chain, second) ? Holder::Second
                                                   : Holder::Nobody;
            EXPECT_NE(is, Holder::Nobody) << name << " is listed complete with wrong bytes";
            if (name == "m.iso") {
                holder = is;
            }
        }
        return holder;
    }

    static constexpr const char* ChainTail = "the last part of the earlier image";

    TempDir device_;
    TempDir sources_;
};

// A step of the commit, or nothing for a call outside it (writing the image, taking a lock).
using Struck = std::optional<store::CommitStep>;
constexpr Struck OutsideTheCommit = std::nullopt;
using Step = store::CommitStep;

// How a fault strikes a put: strace injects it at a system call, or a shell sets a limit before
// it execs the CLI, or a signal arrives once the put is writing (from a 1 GiB source then). An
// injection names the commit step (see commit_table.h) that each call it strikes belongs to, so a
// count that reaches another step once the code takes one more call fails instead of moving.
// What another program does to the source while a put of it runs: a download that finishes
// rewrites it in place, its size kept, and one that finishes under a temporary name renames a new
// file over it.
enum class Meddle {
    None,
    RewriteWhileCopied,      // once the copy is writing
    RewriteAfterItsCheck,    // between its check against a SHA256SUMS beside it and the copy
    ReplaceBeforeVerifying,  // put --verify: once the image is stored, before it is read back
};

struct Trigger {
    const char* inject = nullptr;  // strace's -e inject=…
    const char* shell = nullptr;
    int signal = 0;
    std::vector<Struck> struck = {};  // with inject: the steps struck, in order
    Meddle meddle = Meddle::None;     // on the big source, 1 GiB: time to act
};

Trigger Inject(const char* spec, std::vector<Struck> struck) {
    return {spec, nullptr, 0, std::move(struck)};
}
Trigger Shell(const char* commands, int signal = 0) {
    return {nullptr, commands, signal};
}
Trigger Signal(int signal) {
    return {nullptr, nullptr, signal};
}
Trigger Meddling(Meddle meddle) {
    return {nullptr, nullptr, 0, {}, meddle};
}

// The SHA-256 of the big source, 1 GiB of zeros.
constexpr const char* BigSourceSha256 =
    "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";

// Writes over bytes of the big source in place, its size kept: its first byte and one of its
// second MiB, which a reading from the start has passed once it is past that MiB.
void RewriteBigSource(const fs::path& source) {
    MarkByte(source, 0, 'Z');
    MarkByte(source, MiB + 7, 'Z');
}

// Waits until the text appears in what `read` gives; false when the program ended first or
// took more than a minute.
template <class Read>
bool WaitForText(CliProcess& program, Read read, std::string_view text) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        if (Contains(read(), text)) {
            return true;
        }
        if (program.Exited()) {
            return Contains(read(), text);
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The system calls that the commit's steps make, traced beside the injected ones.
constexpr const char* StepCalls = "rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync";

std::string StepNameOf(const Struck& step) {
    return step ? std::string(store::StageOf(*step).name) : "outside the commit";
}

std::string StepNamesOf(const std::vector<Struck>& steps) {
    std::string names;
    for (const auto& step : steps) {
        names += (names.empty() ? "" : ", ") + StepNameOf(step);
    }
    return names;
}

// One traced call, as strace -f -y writes it: its name, its quoted arguments (the paths of a
// rename or unlink), the path strace shows for its first file descriptor, and whether a fault
// struck it (an injected error, or the kill that ended it).
struct TracedCall {
    std::string name;
    std::vector<std::string> quoted;
    std::string fdPath;
    bool struck = false;
};

std::vector<TracedCall> ReadTrace(const fs::path& log) {
    std::vector<TracedCall> calls;
    std::map<std::string, std::string> unfinished;  // by thread
    std::istringstream lines(ReadText(log));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string thread = line.substr(0, space);
        // The thread's number is padded with spaces.
        std::string text = line.substr(std::min(line.find_first_not_of(' ', space), line.size()));
        if (text.starts_with("---") || text.starts_with("+++")) {
            continue;
        }
        if (const auto cut = text.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[thread] = text.substr(0, cut);
            continue;
        }
        if (text.starts_with("<... ")) {
            const auto resumed = text.find("resumed>");
            text = unfinished[thread] + text.substr(resumed + std::string("resumed>").size());
        }
        TracedCall call;
        call.name = text.substr(0, text.find('('));
        call.struck = text.ends_with("(INJECTED)") || text.ends_with("= ?");
        const auto open = call.name.size() + 1;
        if (const auto fd = text.find('<', open);
            fd != std::string::npos && text.find_first_not_of("0123456789", open) == fd) {
            call.fdPath = text.substr(fd + 1, text.find('>', fd) - fd - 1);
        }
        for (auto quote = text.find('"'); quote != std::string::npos;) {
            const auto end = text.find('"', quote + 1);
            call.quoted.push_back(text.substr(quote + 1, end - quote - 1));
            quote = end == std::string::npos ? end : text.find('"', end + 1);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The kind of name a path of the store is to the commit of m.iso; nothing for a path outside the
// store or a name the commit does not use (the locks).
std::optional<store::StepName> NameKind(const fs::path& path) {
    using store::StepName;
    if (path.parent_path().filename() != "_iso") {
        return std::nullopt;
    }
    const std::string name = path.filename().string();
    const auto file = store::ParseTransferFileName(name);
    if (!file) {
        return name.starts_with("m.is") ? std::optional(StepName::Chain) : std::nullopt;
    }
    if (name == store::NameProbeFileName(file->key, file->run, "m.iso")) {
        return std::nullopt;  // the volume asked about the name, before anything is written
    }
    switch (file->kind) {
        case store::TransferFileKind::Temp:
            return name == store::TempFileName(file->key, file->run, 1, "m.iso")
                       ? StepName::OwnTemp
                       : StepName::PartTemp;
        case store::TransferFileKind::Aside:
            return StepName::Aside;
        case store::TransferFileKind::Journal:
            return StepName::Journal;
        case store::TransferFileKind::Undo:
            return StepName::UndoJournal;
        case store::TransferFileKind::Lock:
        case store::TransferFileKind::Cut:     // kept only by an undo that finds files gone
        case store::TransferFileKind::Resume:  // the record of what the run flushed
            break;
    }
    return std::nullopt;
}

bool NameFits(store::StepName row, std::optional<store::StepName> name) {
    using store::StepName;
    if (row == StepName::None || !name) {
        return row == StepName::None && !name;
    }
    return row == *name ||
           (row == StepName::AnyJournal &&
            (*name == StepName::Journal || *name == StepName::UndoJournal)) ||
           (row == StepName::AnyTemp &&
            (*name == StepName::OwnTemp || *name == StepName::PartTemp));
}

// What a traced call does to the store, as a row of the commit table would say it; nothing for a
// call outside the commit (the image's own bytes written and flushed, a lock).
struct StepCall {
    store::StepOperation operation;
    std::optional<store::StepName> from;
    std::optional<store::StepName> to;
};

std::optional<StepCall> AsStepCall(const TracedCall& call) {
    using store::StepOperation;
    const auto& names = call.quoted;
    if (call.name.starts_with("rename") && names.size() >= 2 && NameKind(names[0])) {
        return StepCall{StepOperation::Rename, NameKind(names[0]), NameKind(names[1])};
    }
    if (call.name.starts_with("unlink") && !names.empty() && NameKind(names[0])) {
        return StepCall{StepOperation::Remove, NameKind(names[0]), std::nullopt};
    }
    const bool flush = call.name == "fsync" || call.name == "fdatasync";
    if (flush && fs::path(call.fdPath).filename() == "_iso") {
        return StepCall{StepOperation::FlushFolder, std::nullopt, std::nullopt};
    }
    if ((flush || call.name == "write") && NameKind(call.fdPath) == store::StepName::Journal) {
        return StepCall{StepOperation::CreateJournal, store::StepName::Journal, std::nullopt};
    }
    return std::nullopt;
}

// The commit step of each call that a fault struck, found by walking the commit table in order:
// each call belongs to the first row from the current one on that does what it does, and a
// folder flush right after a step that ends with one belongs to that step.
std::vector<Struck> StepsStruck(const fs::path& log) {
    const auto& table = store::CommitTable;
    std::vector<Struck> struck;
    std::size_t row = 0;
    bool flushOwed = false;
    for (const auto& call : ReadTrace(log)) {
        Struck step = OutsideTheCommit;
        if (const auto did = AsStepCall(call)) {
            if (did->operation == store::StepOperation::FlushFolder && flushOwed) {
                step = table[row].step;
                flushOwed = false;
            } else {
                for (std::size_t r = row; r < table.size() && !step; ++r) {
                    if (table[r].operation == did->operation &&
                        NameFits(table[r].from, did->from) && NameFits(table[r].to, did->to)) {
                        step = table[r].step;
                        row = r;
                        flushOwed = table[r].endsWithFolderFlush;
                    }
                }
            }
        }
        if (call.struck && (struck.empty() || struck.back() != step)) {
            struck.push_back(step);
        }
    }
    return struck;
}

TEST_F(PutFaultsTest, NoFaultPointLeavesAWrongImageOrLosesTheEarlierOne) {
    constexpr int Killed = 128 + SIGKILL;
    const std::string interrupted = std::string("interrupted: ") + Removed;
    struct Fault {
        const char* label;
        Earlier earlier;
        Trigger trigger;
        int exitCode;
        std::string reason =
            {};  // in the messages: the system's reason, or what a stop or success says
        std::string left = {};  // after a failure: what the message says the run left on the device
    };
    const Fault faults[] = {
        // The 2nd and 3rd writes fall within the data, in blocks through the cache (FAT) as in
        // buffers of a MiB past it (ext4, as in these temporary folders).
        {"killed at the 2nd write", Earlier::OneFile,
         Inject("write:signal=KILL:when=2", {OutsideTheCommit}), Killed},
        {"killed at the 1st rename", Earlier::OneFile,
         Inject("rename,renameat,renameat2:signal=KILL:when=1", {Step::PlaceOwn}), Killed},
        {"killed at the 2nd rename", Earlier::Chain,
         Inject("rename,renameat,renameat2:signal=KILL:when=2", {Step::PlaceOwn}), Killed},
        // The first removal is that of the file that asked the volume about the name.
        {"killed at the removal of the name's probe", Earlier::Chain,
         Inject("unlink,unlinkat:signal=KILL:when=1", {OutsideTheCommit}), Killed},
        {"killed at the unlink of the earlier image's part", Earlier::Chain,
         Inject("unlink,unlinkat:signal=KILL:when=2", {Step::RemoveStale}), Killed},
        // A file being written is named as it is stored, never by its temporary name.
        {"no space at the 3rd write", Earlier::OneFile,
         Inject("write:error=ENOSPC:when=3", {OutsideTheCommit}), 1,
         "_iso/m.iso: No space left on device", Removed},
        {"EIO at fdatasync", Earlier::OneFile,
         Inject("fdatasync:error=EIO:when=1", {OutsideTheCommit}), 1,
         "_iso/m.iso: Input/output error", Removed},
        {"EIO at the 1st rename", Earlier::Chain,
         Inject("rename,renameat,renameat2:error=EIO:when=1", {Step::MoveEarlierOwnAside}), 1,
         "Input/output error", Removed},
        // Folder flushes: the journal's, then (over a chain) the one after the earlier parts
        // went, then the last one, after the new own file got its name over the earlier one's.
        {"EIO at the journal's folder flush, over a chain", Earlier::Chain,
         Inject("fsync:error=EIO:when=1", {Step::WriteJournal}), 1, "_iso: Input/output error",
         Removed},
        {"EIO at the last folder flush, over one file", Earlier::OneFile,
         Inject("fsync:error=EIO:when=2", {Step::FlushAfterOwn}), 1, "_iso: Input/output error",
         Placed},
        {"EIO at the last folder flush, over a chain", Earlier::Chain,
         Inject("fsync:error=EIO:when=3", {Step::FlushAfterOwn}), 1, "_iso: Input/output error",
         Placed},
        // A run that failed and then could not remove its journal is undone later, as it told:
        // its journal says so (the device may have gone between the two).
        {"EIO at the 1st rename, then at the removal of its journal", Earlier::Chain,
         Inject("rename,renameat,renameat2:error=EIO:when=1;unlink,unlinkat:error=EIO:when=2",
                {Step::MoveEarlierOwnAside, Step::RemoveUndoneJournal}),
         1, "Input/output error", UndoLeft},
        {"no locks on the file system", Earlier::OneFile,
         Inject("flock:error=ENOLCK:when=1", {OutsideTheCommit}), 1, "No locks available",
         NothingWritten},
        {"file size limit", Earlier::Chain, Shell("ulimit -f 100"), 1, "File too large", Removed},
        {"SIGINT", Earlier::OneFile, Signal(SIGINT), 130, interrupted},
        {"SIGHUP", Earlier::OneFile, Signal(SIGHUP), 130, interrupted},
        {"SIGHUP ignored from the start, as under nohup", Earlier::OneFile,
         Shell("trap '' HUP", SIGHUP), 0, "stored m.iso: 1 file, 1073741824 bytes"},
        // Caught on the descriptor the copy read (its change time moved on), before the commit.
        {"the source rewritten in place while it is copied", Earlier::Chain,
         Meddling(Meddle::RewriteWhileCopied), 1, "changed while being copied", Removed},
        // The copy's own digest differs from the one checked: caught before the commit too.
        {"the source rewritten after its check against SHA256SUMS", Earlier::OneFile,
         Meddling(Meddle::RewriteAfterItsCheck), 1, "what was copied has the SHA-256", Removed},
        // The verification reads the files this run wrote and read, not the new file under the
        // source's name.
        {"the source replaced under its name before the verification", Earlier::OneFile,
         Meddling(Meddle::ReplaceBeforeVerifying), 0, "verified m.iso"},
    };

    std::string straceMissing;
    std::string strace = UsableStrace(straceMissing);
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.label);
        const Trigger& trigger = fault.trigger;
        if (trigger.inject != nullptr && strace.empty()) {
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer writes to a pipe of its own at start-up, so a count of writes does not
        // reach the program's own; those points run in the plain build.
        if (trigger.inject != nullptr && std::string_view(trigger.inject).starts_with("write:")) {
            continue;
        }
#endif
        // Two of them hold the put with strace at its first line of output, while the test acts.
        const bool held = trigger.meddle == Meddle::RewriteAfterItsCheck ||
                          trigger.meddle == Meddle::ReplaceBeforeVerifying;
        if (held && strace.empty()) {
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(StoreEarlier(fault.earlier));
        fs::path earlier = EarlierSource(fault.earlier);
        fs::path fresh =
            trigger.signal != 0 || trigger.meddle != Meddle::None ? BigSource() : SmallSource();
        const fs::path sums = BigSource().parent_path() / "SHA256SUMS";
        if (trigger.meddle == Meddle::RewriteAfterItsCheck) {
            WriteText(sums, std::string(BigSourceSha256) + "  m.iso\n");
        }

        std::vector<std::string> front;
        std::vector<std::string> options;
        TempDir trace;
        if (held) {
            // The note on the check goes to the error output, "stored" to the output: the first
            // write there returns a second and a half late.
            const bool check = trigger.meddle == Meddle::RewriteAfterItsCheck;
            front = {"/usr/bin/env", NoLeakCheck(),
                     strace,         "-f",
                     "-o",           trace.path() / "log",
                     "-P",           check ? CliProcess::ErrFile : CliProcess::OutFile,
                     "-e",           "trace=write",
                     "-e",           "inject=write:delay_exit=1500000:when=1"};
            if (!check) {
                options.push_back("--verify");
            }
        } else if (trigger.inject != nullptr) {
            // One injection, or several separated by ";".
            std::vector<std::string> injects;
            std::string calls;
            for (std::string_view rest = trigger.inject; !rest.empty();) {
                const auto end = std::min(rest.find(';'), rest.size());
                injects.emplace_back(rest.substr(0, end));
                calls +=
                    (calls.empty() ? "" : ",") + injects.back().substr(0, injects.back().find(':'));
                rest.remove_prefix(std::min(end + 1, rest.size()));
            }
            // LeakSanitizer cannot run under a tracer: a sanitizer build ends with its error.
            front = {"/usr/bin/env",
                     NoLeakCheck(),
                     strace,
                     "-f",
                     "-y",
                     "-s",
                     "512",
                     "-o",
                     trace.path() / "log",
                     "-e",
                     "trace=" + calls + "," + StepCalls};
            for (const auto& inject : injects) {
                front.insert(front.end(), {"-e", "inject=" + inject});
            }
        } else if (trigger.shell != nullptr) {
            front = {"/bin/sh", "-c", std::string(trigger.shell) + "; exec \"$0\" \"$@\""};
        }
        std::vector<std::string> args = {"put", Device(), fresh.string()};
        args.insert(args.end(), options.begin(), options.end());
        CliProcess put(args, {.behind = front});
        if (trigger.signal != 0) {
            ASSERT_TRUE(WaitForTempFile(Store(), put)) << "the put ended before the signal";
            put.Signal(trigger.signal);
        }
        const fs::path replaced = BigSource().parent_path() / "replaced.iso";
        switch (trigger.meddle) {
            case Meddle::None:
                break;
            case Meddle::RewriteWhileCopied:
                ASSERT_TRUE(WaitForTempFile(Store(), put)) << "the put ended before its copy";
                RewriteBigSource(fresh);
                break;
            case Meddle::RewriteAfterItsCheck:
                ASSERT_TRUE(WaitForText(
                    put, [&] { return put.Err(); }, "OK against"))
                    << put.Err();
                ASSERT_FALSE(put.Exited());
                RewriteBigSource(fresh);
                break;
            case Meddle::ReplaceBeforeVerifying:
                ASSERT_TRUE(WaitForText(
                    put, [&] { return put.Out(); }, "stored m.iso"))
                    << put.Err();
                ASSERT_FALSE(put.Exited());
                // A new download of the same size renamed over the source; the one stored is
                // kept aside to be put back after the run.
                fs::rename(fresh, replaced);
                MakeSparseFile(fresh, 1ULL << 30);
                RewriteBigSource(fresh);
                break;
        }
        auto run = put.WaitAtMost(120s);
        if (trigger.meddle == Meddle::ReplaceBeforeVerifying) {
            fs::rename(replaced, fresh);
        }
        fs::remove(sums);
        EXPECT_EQ(run.exitCode, fault.exitCode) << run.out << run.err;
        if (trigger.inject != nullptr) {
            const auto struck = StepsStruck(trace.path() / "log");
            EXPECT_EQ(struck, trigger.struck) << "the fault struck " << StepNamesOf(struck)
                                              << ", not " << StepNamesOf(trigger.struck);
        }
        if (fault.exitCode != Killed) {
            EXPECT_TRUE(Contains(run.out + run.err, fault.reason)) << run.out << run.err;
        }
        if (fault.exitCode == 1) {
            // The failed file is named (a file of the store, or the store itself), and what was
            // left is told as it is.
            EXPECT_TRUE(Contains(
                run.err, trigger.meddle != Meddle::None ? fresh.string() : Store().string()))
                << run.err;
            EXPECT_TRUE(Contains(run.err, fault.left)) << run.err;
            EXPECT_EQ(Contains(run.err, "were removed"), fault.left == Removed) << run.err;
        }

        Holder holder = ExpectNothingFalselyComplete(earlier, fresh);
        auto check = RunCli({"check", Device()});
        if (fault.exitCode == Killed || fault.left == Placed || fault.left == UndoLeft) {
            // A killed run leaves its files for check to report and check --fix to remove. A run
            // killed while its files were being put in place, or failed after they were, is
            // reported as unfinished (the earlier image's parts may show as orphans meanwhile)
            // and check --fix completes it.
            EXPECT_EQ(check.exitCode, 3) << check.out << check.err;
            auto kinds = FindingKinds(check);
            EXPECT_FALSE(kinds.empty());
            const bool unfinished =
                std::find(kinds.begin(), kinds.end(), "transfer-unfinished") != kinds.end();
            for (const auto& kind : kinds) {
                EXPECT_TRUE(kind == "transfer-leftover" || kind == "transfer-unfinished" ||
                            (unfinished && kind == "orphan"))
                    << check.out;
            }
            auto fix = RunCli({"check", Device(), "--fix"});
            EXPECT_EQ(fix.exitCode, 0) << fix.out << fix.err;
            EXPECT_TRUE(Contains(fix.out, "fixed: ")) << fix.out;
            check = RunCli({"check", Device()});
            holder = ExpectNothingFalselyComplete(earlier, fresh);
        }
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        if (fault.exitCode == 0) {
            EXPECT_EQ(holder, Holder::Second) << "m.iso does not hold the new source";
        } else if (fault.exitCode == 1 && fault.left != Placed) {
            // A run that told it failed is never completed later.
            EXPECT_EQ(holder, Holder::First) << "a run reported as failed was completed";
        } else {
            EXPECT_NE(holder, Holder::Nobody)
                << "the earlier image is no longer whole and the new one did not complete";
        }
        EXPECT_EQ(FolderNames(Store()), holder == Holder::Second ? std::set<std::string>{"m.iso"}
                                                                 : EarlierNames(fault.earlier));
        if (trigger.meddle != Meddle::None) {
            MakeSparseFile(BigSource(), 1ULL << 30);  // zeros again for the next row
        }
    }
    if (strace.empty()) {
        if (FixturesRequired()) {
            FAIL() << "strace is required under CI=true: " << straceMissing;
        }
        GTEST_SKIP() << "the fault points injected with strace did not run: " << straceMissing;
    }
}

// Results that never reach their reader are no success: on a full disk, `hash DEV > SUMS` would
// leave an empty checksum file, and a script would take it, or an empty listing, for the device's.
TEST_F(PutFaultsTest, ResultsThatCannotBeWrittenFailTheCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"put", Device(), SmallSource().string()},
        {"list", Device()},
        {"list", Device(), "--json"},
        {"hash", Device()},
        {"hash", Device(), "m.iso"},
        {"--help"},
    };
    for (const auto& args : commands) {
        std::string label;
        for (const auto& arg : args) {
            label += arg + " ";
        }
        SCOPED_TRACE(label);
        CliProcess run(args, {.behind = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}});
        const CliRun ended = run.WaitAtMost(120s);
        EXPECT_EQ(ended.exitCode, 1) << ended.err;
        EXPECT_TRUE(Contains(ended.err, "the results could not be written: standard output: " +
                                            std::generic_category().message(ENOSPC)))
            << ended.err;
    }
    // The image itself was stored: only its report was lost.
    EXPECT_EQ(ReadText(Store() / "m.iso"), ReadText(SmallSource()));
}

// A put killed while it renamed leaves the journal that the next repair or put of the name
// finishes. A deletion of the image in between would be undone by that repair, after rm had said
// "deleted": it is refused until the repair has run, and what it deletes then stays deleted.
TEST_F(PutFaultsTest, ADeletionWaitsForTheRepairOfAKilledPutOfItsName) {
    std::string straceMissing;
    const std::string strace = UsableStrace(straceMissing);
    if (strace.empty()) {
        GTEST_SKIP() << straceMissing;
    }
    ASSERT_EQ(RunCli({"put", Device(), EarlierSource(Earlier::OneFile).string()}).exitCode, 0);
    {
        CliProcess killed(
            {"put", Device(), SmallSource().string()},
            {.behind = {"/usr/bin/env", NoLeakCheck(), strace, "-f", "-o", "/dev/null", "-e",
                        "inject=rename,renameat,renameat2:signal=KILL:when=1"}});
        ASSERT_EQ(killed.WaitAtMost(120s).exitCode, 128 + SIGKILL);
    }
    const auto refused = RunCli({"rm", Device(), "m.iso", "--yes"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_TRUE(Contains(refused.err, "run check --fix first")) << refused.err;
    EXPECT_FALSE(Contains(refused.out, "deleted")) << refused.out;

    ASSERT_EQ(RunCli({"check", Device(), "--fix"}).exitCode, 0);
    const auto deleted = RunCli({"rm", Device(), "m.iso", "--yes"});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_TRUE(Contains(deleted.out, "deleted m.iso")) << deleted.out;
    // Deleted means gone, after any later repair too.
    RunCli({"check", Device(), "--fix"});
    const auto listed = RunCli({"list", Device()});
    EXPECT_FALSE(Contains(listed.out, "m.iso")) << listed.out;
}

TEST_F(PutFaultsTest, AFifoSourceIsRefusedAtOnce) {
    auto fifo = sources_ / "new" / "pipe.iso";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CliProcess put({"put", Device(), fifo.string()});
    // A put still waiting is killed when `put` goes out of scope.
    ASSERT_TRUE(put.ExitsWithin(10s)) << "the put waits for a writer of the pipe";
    auto run = put.Wait();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, fifo.string() + ": not a regular file")) << run.err;
    EXPECT_TRUE(!fs::exists(Store()) || FolderOrder(Store()).empty());
}

TEST_F(PutFaultsTest, ASecondPutOfTheNameIsRefusedWhileTheFirstRuns) {
    CliProcess first({"put", Device(), BigSource().string()});
    ASSERT_TRUE(WaitForTempFile(Store(), first)) << first.Wait().err;

    auto second = RunCli({"put", Device(), SmallSource().string()});
    bool firstRunning = !first.Exited();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(Contains(second.err, "another transfer is storing this image")) << second.err;
    EXPECT_TRUE(Contains(second.err, NothingWritten)) << second.err;
    ASSERT_TRUE(firstRunning) << "the first put ended before the second one was refused";

    auto done = first.Wait();
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(ExpectNothingFalselyComplete(BigSource(), SmallSource()), Holder::First);
    EXPECT_EQ(FolderNames(Store()), std::set<std::string>{"m.iso"});
    EXPECT_EQ(RunCli({"check", Device()}).exitCode, 0);
}

}  // namespace
}  // namespace tessaly::test
