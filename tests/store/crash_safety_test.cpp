// What a stopped, failed or killed transfer leaves in the store: never an image that the store's
// status rule calls complete while its bytes are wrong, and the image stored before stays whole
// until its replacement is.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "in_child.h"
#include "platform/digest.h"
#include "store/check.h"
#include "store/commit_table.h"
#include "store/fix.h"
#include "store/image_status.h"
#include "store/internal/commit.h"
#include "store/listing.h"
#include "store/reason.h"
#include "store/reorder.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

// Allocation failures on demand: the next allocation of the arming thread throws.
namespace {
thread_local long allocationsUntilFailure = -1;
}  // namespace

namespace {
void* Allocate(std::size_t size) {
    if (allocationsUntilFailure == 0) {
        allocationsUntilFailure = -1;
        return nullptr;
    }
    if (allocationsUntilFailure > 0) {
        --allocationsUntilFailure;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every form that pairs with the deletes below, so a sanitizer sees matching calls.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rewrites the first and the last byte of a file in place, its size kept. Its modification time
// is set back first, so the rewrite moves it on however coarse the file system's clock is.
void RewriteInPlace(const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    test::MarkByte(path, 0, 'Z');
    test::MarkByte(path, fs::file_size(path) - 1, 'Z');
}

std::string Sha256Of(const std::string& bytes) {
    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    digest.value().Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return digest.value().Finish().value();
}

// The store holds m.iso as three stored files; a new m.iso of two files replaces it.
class CrashSafetyTest : public SplitWriterTest {
  protected:
    void SetUp() override {
        SplitWriterTest::SetUp();
        fs::create_directories(dir / "pc" / "old");
        earlier = dir / "pc" / "old" / "m.iso";
        test::WritePatternFile(earlier, 2 * kSmallPart + 7, 1);
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
        ASSERT_EQ(test::FolderNames(store), (std::set<std::string>{"m.iso", "m.is1", "m.is2"}));
        fresh = dir / "pc" / "m.iso";
        test::WritePatternFile(fresh, kSmallPart + 5, 2);
        observer = {};
    }

    // Every image the status rule calls complete holds exactly the bytes of one of the sources.
    void ExpectNothingFalselyComplete() {
        auto images = ListStore(store);
        ASSERT_TRUE(images.ok());
        for (const auto& image : images.value()) {
            auto info = DescribeImage(image, store, kSmallPart);
            if (info.status != ImageStatus::Complete) {
                continue;
            }
            std::string joined;
            for (const std::string& file :
                 ChainNames(info.name, static_cast<int>(info.files.size()))) {
                joined += Bytes(store / file);
            }
            EXPECT_TRUE(joined == Bytes(earlier) || joined == Bytes(fresh))
                << info.name << " is listed complete with bytes of neither source";
        }
    }

    // m.iso is listed complete and holds the given source's bytes.
    void ExpectStored(const fs::path& source) {
        auto images = ListStore(store);
        ASSERT_TRUE(images.ok());
        ASSERT_EQ(images.value().size(), 1u);
        auto info = DescribeImage(images.value()[0], store, kSmallPart);
        EXPECT_EQ(info.status, ImageStatus::Complete);
        std::string joined;
        for (const std::string& file : ChainNames("m.iso", static_cast<int>(info.files.size()))) {
            joined += Bytes(store / file);
        }
        EXPECT_TRUE(joined == Bytes(source)) << "m.iso does not hold " << source;
    }

    std::vector<std::string> Leftovers() {
        std::vector<std::string> found;
        for (const auto& finding : CheckStore(store, kSmallPart)) {
            EXPECT_EQ(finding.kind, FindingKind::TransferLeftover)
                << finding.file << ": " << finding.text;
            found.push_back(finding.file);
        }
        return found;
    }

    fs::path earlier;
    fs::path fresh;
};

TEST_F(CrashSafetyTest, NoFaultPointLeavesAWrongImageOrLosesTheEarlierOne) {
    enum class How {
        Kill,
        FileSizeLimit,
        Stop,
        SourceGrows,
        SourceShrinks,
        SourceRewritten,
        ChangedSinceItsCheck,
        OutOfMemory
    };
    struct Fault {
        const char* label;
        How how;
        int block;  // the progress report at which the fault strikes (3 blocks in all)
    };
    const Fault faults[] = {
        {"killed in the first stored file", How::Kill, 1},
        {"killed after the first stored file", How::Kill, 2},
        {"killed after the last block, before the renames", How::Kill, 3},
        {"file size limit", How::FileSizeLimit, 0},
        {"stopped in the first stored file", How::Stop, 1},
        {"stopped after the first stored file", How::Stop, 2},
        {"source grows while copied", How::SourceGrows, 1},
        {"source shrinks while copied", How::SourceShrinks, 1},
        // In place, its size kept, as a download finishing does: its first block already copied,
        // its last one not yet.
        {"source rewritten in place while copied", How::SourceRewritten, 1},
        // Between the check of its digest and the copy: only the copy's own digest shows it.
        {"source changed after its digest was checked", How::ChangedSinceItsCheck, 0},
        {"allocation failure between stored files", How::OutOfMemory, 2},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.label);
        test::WritePatternFile(fresh, kSmallPart + 5, 2);
        observer = {};
        observer.onReport = [&](const std::vector<Report>& reports) {
            if (reports.back().kind != Report::Progress ||
                observer.Count(Report::Progress) != fault.block) {
                return;
            }
            switch (fault.how) {
                case How::Kill:
                    ::raise(SIGKILL);
                    break;
                case How::Stop:
                    stop = true;
                    break;
                case How::SourceGrows:
                    std::ofstream(fresh, std::ios::binary | std::ios::app) << "more";
                    break;
                case How::SourceShrinks:
                    fs::resize_file(fresh, BlockSize + 1);
                    break;
                case How::SourceRewritten:
                    RewriteInPlace(fresh);
                    break;
                case How::OutOfMemory:
                    allocationsUntilFailure = 0;
                    break;
                case How::FileSizeLimit:
                case How::ChangedSinceItsCheck:
                    break;
            }
        };

        if (fault.how == How::Kill || fault.how == How::FileSizeLimit) {
            int status = InChild([&] {
                if (fault.how == How::FileSizeLimit) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    rlimit limit{BlockSize + BlockSize / 2, BlockSize + BlockSize / 2};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                auto result = Write(fresh);
                bool named = result.error && result.error->code == std::errc::file_too_large;
                return result.Outcome() == WriteOutcome::Failed && named ? 0 : 1;
            });
            if (fault.how == How::Kill) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "the writer did not fail on the size limit with EFBIG";
            }
        } else {
            std::optional<platform::Digest> digest;
            std::string checked;
            if (fault.how == How::ChangedSinceItsCheck) {
                checked = Sha256Of(Bytes(fresh));
                RewriteInPlace(fresh);
                digest.emplace(
                    std::move(platform::Digest::Begin(platform::DigestAlgorithm::Sha256).value()));
            }
            auto result = Write(fresh, kSmallPart, digest ? &*digest : nullptr, checked);
            EXPECT_EQ(result.Outcome(),
                      fault.how == How::Stop ? WriteOutcome::Stopped : WriteOutcome::Failed);
            EXPECT_EQ(observer.reports.back().kind, Report::Done);
            if (fault.how == How::SourceShrinks) {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->kind, Reason::ShortSource) << result.error->Message();
            }
            if (fault.how == How::SourceGrows || fault.how == How::SourceRewritten ||
                fault.how == How::ChangedSinceItsCheck) {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->kind, Reason::ChangedSource) << result.error->Message();
                EXPECT_EQ(result.error->path, fresh.string());
                EXPECT_NE(result.error->detail.find("changed while being copied"),
                          std::string::npos)
                    << result.error->Message();
            }
            if (fault.how == How::ChangedSinceItsCheck) {
                EXPECT_NE(result.error->detail.find(checked), std::string::npos)
                    << result.error->Message();
            }
            if (fault.how == How::OutOfMemory) {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->kind, ErrorKind::NoMemory) << result.error->Message();
            }
            EXPECT_TRUE(WroteFiles(result.end));
            EXPECT_TRUE(result.notRemoved.empty());
            EXPECT_EQ(LeftOnDevice(result).text, "the files written for it were removed");
        }
        stop = false;

        ExpectNothingFalselyComplete();
        ExpectStored(earlier);
        // A killed run leaves its temporary files and lock for check to report; anything else
        // leaves nothing.
        EXPECT_EQ(Leftovers().empty(), fault.how != How::Kill);

        // The next transfer of the name removes the leftovers and replaces the earlier image:
        // its stale third file goes too. After a kill the source is the one the killed run read,
        // and the transfer goes on from what that run flushed.
        if (fault.how != How::Kill) {
            test::WritePatternFile(fresh, kSmallPart + 5, 2);
        }
        observer = {};
        ASSERT_EQ(Write(fresh).Outcome(), WriteOutcome::Complete);
        ExpectStored(fresh);
        EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"m.iso", "m.is1"}));
        EXPECT_TRUE(Leftovers().empty());

        // Back to the earlier image for the next fault.
        observer = {};
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
    }
}

TEST_F(CrashSafetyTest, CheckFixRemovesWhatAKilledRunLeftAndNothingElse) {
    observer.onReport = [](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Progress) {
            ::raise(SIGKILL);
        }
    };
    int status = InChild([&] { return static_cast<int>(Write(fresh).Outcome()); });
    ASSERT_TRUE(WIFSIGNALED(status));
    // The first temporary file, the record of what the run flushed (nothing yet, so nothing to
    // go on from), the name's and the store's locks.
    auto left = Leftovers();
    ASSERT_EQ(left.size(), 4u);

    auto repairs = FixStore(store);
    ASSERT_EQ(repairs.size(), 4u);
    for (const auto& repair : repairs) {
        EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
    }
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"m.iso", "m.is1", "m.is2"}));
    ExpectStored(earlier);
}

TEST_F(CrashSafetyTest, ASecondWriterOfTheNameIsRefusedWhileTheFirstRuns) {
    // Names whose chains share files (m.isx is stored as m.isx, m.is1, …) share the lock too.
    fs::create_directories(dir / "pc" / "other");
    const fs::path rivals[] = {dir / "pc" / "other" / "m.iso", dir / "pc" / "other" / "M.ISO",
                               dir / "pc" / "other" / "m.isx"};
    for (const auto& rival : rivals) {
        test::WritePatternFile(rival, 3 * kSmallPart, 3);
    }
    std::vector<WriteResult> second;
    observer.onReport = [&](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Progress && second.empty()) {
            for (const auto& rival : rivals) {
                RecordingObserver other;
                WriteRequest request{rival, store, kSmallPart, &stop};
                second.push_back(WriteImage(request, other));
            }
            for (const auto& cleared : CheckStore(store, kSmallPart)) {
                // A running transfer's files are no leftovers.
                EXPECT_NE(cleared.kind, FindingKind::TransferLeftover) << cleared.file;
            }
        }
    };
    ASSERT_EQ(Write(fresh).Outcome(), WriteOutcome::Complete);
    ASSERT_EQ(second.size(), 3u);
    for (const auto& result : second) {
        EXPECT_EQ(result.Outcome(), WriteOutcome::Refused);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, ErrorKind::Busy) << result.error->Message();
        EXPECT_FALSE(WroteFiles(result.end));
        EXPECT_EQ(LeftOnDevice(result).text, "nothing was written to the device");
    }
    ExpectStored(fresh);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(CrashSafetyTest, ALinkInTheStoreIsReplacedItselfNeverWrittenThrough) {
    auto outside = dir / "outside.bin";
    test::WriteText(outside, "outside the store");
    for (const char* name : {"m.iso", "m.is1", "m.is2"}) {
        fs::remove(store / name);
    }
    fs::create_symlink(outside, store / "m.iso");

    stop = false;
    observer.onReport = [&](const std::vector<Report>& reports) {
        stop = reports.back().kind == Report::Progress;  // stopped in the first stored file
    };
    EXPECT_EQ(Write(fresh).Outcome(), WriteOutcome::Stopped);
    EXPECT_TRUE(fs::is_symlink(store / "m.iso"));
    EXPECT_EQ(Bytes(outside), "outside the store");

    stop = false;
    observer = {};
    ASSERT_EQ(Write(fresh).Outcome(), WriteOutcome::Complete);
    EXPECT_FALSE(fs::is_symlink(store / "m.iso"));
    ExpectStored(fresh);
    EXPECT_EQ(Bytes(outside), "outside the store");
}

TEST_F(CrashSafetyTest, SourcesThatAreNoFilesAreRefusedWithoutWaiting) {
    auto fifo = dir / "pc" / "pipe.iso";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] {
        RecordingObserver other;
        WriteRequest request{fifo, store, kSmallPart, &stop};
        return WriteImage(request, other);
    });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::ofstream unblock(fifo);  // lets the hung writer go before the test fails
        FAIL() << "the writer waits for a writer of the pipe";
    }
    auto result = pending.get();
    EXPECT_EQ(result.Outcome(), WriteOutcome::Failed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, ErrorKind::NotAFile) << result.error->Message();
    EXPECT_EQ(LeftOnDevice(result).text, "nothing was written to the device");

    RecordingObserver other;
    WriteRequest request{dir / "pc", store, kSmallPart, &stop};
    EXPECT_EQ(WriteImage(request, other).Outcome(), WriteOutcome::Failed);
    ExpectStored(earlier);
}

// The temporary names a run of m.iso uses: its own file's, its parts', the earlier own file's
// while it waits aside, and its journal's.
struct RunNames {
    explicit RunNames(std::uint32_t run) {
        const std::string key = ChainKey("m.iso");
        own = TempFileName(key, run, 1, "m.iso");
        part1 = TempFileName(key, run, 2, "m.is1");
        part2 = TempFileName(key, run, 3, "m.is2");
        aside = TempFileName(key, run, AsidePosition, "m.iso");
        journal = TempFileName(key, run, JournalPosition, "");
    }
    // Steps that replace a chain of three with a chain of two.
    CommitSteps ReplacingThreeWithTwo() const {
        return {"m.iso", own, {{part1, "m.is1"}}, {"m.is2"}, "m.iso", aside};
    }
    std::string own, part1, part2, aside, journal;
};

// The steps of a run as its hook sees them, counted from 0. The run is killed just before step
// killAt, and step failAt fails as its system call would.
struct StepScript {
    std::optional<std::size_t> failAt;
    std::optional<std::size_t> killAt;
};

CommitHook Scripted(const StepScript& script, std::vector<CommitStep>& taken) {
    return [script, &taken](CommitStep step) -> Status {
        const std::size_t index = taken.size();
        taken.push_back(step);
        if (script.killAt == index) {
            ::raise(SIGKILL);
        }
        if (script.failAt == index) {
            return MakeError("injected", std::make_error_code(std::errc::io_error));
        }
        return Ok{};
    };
}

std::string StepNames(const std::vector<CommitStep>& steps) {
    std::string names;
    for (CommitStep step : steps) {
        names += (names.empty() ? "" : ", ") + std::string(StageOf(step).name);
    }
    return names;
}

// The code takes its steps in the order of the table: forward, then back.
bool InTableOrder(const std::vector<CommitStep>& steps) {
    return std::is_sorted(steps.begin(), steps.end());
}

// Every state a commit passes through, made by the code itself: a run killed before each step it
// takes, and a run that fails at each step and is killed before each step of its undo. From each
// state, what check reports, and what check --fix or the next transfer of the name leaves, is what
// the commit table says of that step.
class CommitStatesTest : public CrashSafetyTest {
  protected:
    WriteResult WriteWith(const fs::path& source, CommitHook hook) {
        WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = kSmallPart;
        request.stop = &stop;
        request.commitHook = std::move(hook);
        return WriteImage(request, observer);
    }

    void StoreEarlier() {
        fs::remove_all(store);
        fs::create_directories(store);
        observer = {};
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
    }

    // The steps of an uninterrupted run under the script, and its result.
    std::vector<CommitStep> Run(const StepScript& script, WriteResult* result = nullptr) {
        std::vector<CommitStep> taken;
        observer = {};
        auto written = WriteWith(fresh, Scripted(script, taken));
        if (result != nullptr) {
            *result = std::move(written);
        }
        return taken;
    }

    // Kills a run under the script at its step `killAt`, then recovers as that step's row says:
    // by check --fix, and where asked also by the next transfer of the name.
    void KillAndRecover(StepScript script, std::size_t killAt, CommitStep step,
                        bool alsoByTheNextTransfer) {
        script.killAt = killAt;
        const CommitStage& stage = StageOf(step);
        for (bool byTheNextTransfer : {false, true}) {
            if (byTheNextTransfer && !alsoByTheNextTransfer) {
                break;
            }
            SCOPED_TRACE(std::string("killed before step ") + std::to_string(killAt) + " (" +
                         std::string(stage.name) + ")" +
                         (byTheNextTransfer ? ", then a transfer" : ", then check --fix"));
            ASSERT_NO_FATAL_FAILURE(StoreEarlier());
            int status = InChild([&] {
                std::vector<CommitStep> taken;
                observer = {};
                WriteWith(fresh, Scripted(script, taken));
                return 0;
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the run did not reach its step " << killAt;
            ExpectNothingFalselyComplete();

            auto findings = CheckStore(store, kSmallPart);
            const bool unfinished = std::any_of(
                findings.begin(), findings.end(),
                [](const Finding& f) { return f.kind == FindingKind::TransferUnfinished; });
            EXPECT_FALSE(findings.empty());
            if (stage.recovery == Recovery::RemoveLeftovers) {
                EXPECT_FALSE(unfinished) << "a run without a journal is reported as unfinished";
            } else if (stage.recovery == Recovery::Complete) {
                EXPECT_TRUE(unfinished) << "a journal to complete is not reported";
            }

            if (byTheNextTransfer) {
                observer = {};
                ASSERT_EQ(Write(third).Outcome(), WriteOutcome::Complete);
                ExpectStored(third);
            } else {
                for (const auto& repair : FixStore(store)) {
                    EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
                }
                ExpectStored(stage.recovery == Recovery::Complete ? fresh : earlier);
            }
            EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
        }
    }

    fs::path third = dir / "pc" / "third" / "m.iso";
};

TEST_F(CommitStatesTest, EveryStateIsRecoveredAsTheTableSays) {
    struct Case {
        const char* label;
        std::uint64_t earlierSize;
        std::uint64_t freshSize;
    };
    const Case cases[] = {
        {"a chain of three replaced by a chain of two", 2 * kSmallPart + 7, kSmallPart + 5},
        {"one file replaced by a chain of three", kSmallPart - 3, 2 * kSmallPart + 9},
        {"one file replaced by one file", kSmallPart - 3, kSmallPart - 11},
    };
    fs::create_directories(third.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::WritePatternFile(earlier, c.earlierSize, 1);
        test::WritePatternFile(fresh, c.freshSize, 2);
        test::WritePatternFile(third, c.freshSize + 1, 3);

        ASSERT_NO_FATAL_FAILURE(StoreEarlier());
        WriteResult done;
        const auto forward = Run({}, &done);
        ASSERT_EQ(done.Outcome(), WriteOutcome::Complete);
        ExpectStored(fresh);
        ASSERT_FALSE(forward.empty());
        EXPECT_EQ(forward.front(), CommitStep::WriteJournal) << StepNames(forward);
        EXPECT_EQ(forward.back(), CommitStep::RemoveJournal) << StepNames(forward);
        EXPECT_TRUE(InTableOrder(forward)) << StepNames(forward);
        for (std::size_t k = 0; k < forward.size(); ++k) {
            ASSERT_NO_FATAL_FAILURE(KillAndRecover({}, k, forward[k], true));
        }

        for (std::size_t f = 0; f < forward.size(); ++f) {
            SCOPED_TRACE("step " + std::to_string(f) + " (" +
                         std::string(StageOf(forward[f]).name) + ") failed");
            ASSERT_NO_FATAL_FAILURE(StoreEarlier());
            WriteResult failed;
            const auto taken = Run({f, std::nullopt}, &failed);
            ASSERT_GT(taken.size(), f);
            EXPECT_EQ(taken[f], forward[f]) << StepNames(taken);
            EXPECT_TRUE(InTableOrder(taken)) << StepNames(taken);
            ExpectNothingFalselyComplete();
            // A failure after the earlier image lost a file, or after the new one got its names,
            // leaves the commit for recovery to complete; any other is undone, and stays so.
            for (const auto& repair : FixStore(store)) {
                EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
            }
            const bool kept =
                failed.Outcome() == WriteOutcome::Complete || CommitLeftToComplete(failed.end);
            ExpectStored(kept ? fresh : earlier);
            EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
            for (std::size_t m = f + 1; m < taken.size(); ++m) {
                ASSERT_NO_FATAL_FAILURE(KillAndRecover({f, std::nullopt}, m, taken[m], false));
            }
        }
    }
}

// A journal can outlive the new image's files: a failed run removed them but not the journal, or
// a person did. Completing it then takes nothing of the earlier image, and an earlier own file
// left under its temporary name gets its place back.
TEST_F(CrashSafetyTest, AJournalWhoseNewFilesAreGoneTakesNothingOfTheEarlierImage) {
    const RunNames names(9);
    const CommitSteps steps = names.ReplacingThreeWithTwo();
    struct Case {
        const char* label;
        bool partLeft;  // the new part is still under its temporary name
        bool ownAside;  // the earlier own file is under its temporary name
    };
    const Case cases[] = {
        {"no new file left", false, false},
        {"the new part left", true, false},
        {"the earlier own file aside", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        observer = {};
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
        ASSERT_TRUE(WriteJournal(store / names.journal, steps).ok());
        if (c.partLeft) {
            test::WriteText(store / names.part1, "new bytes");
        }
        if (c.ownAside) {
            fs::rename(store / "m.iso", store / names.aside);
        }

        for (const auto& repair : FixStore(store)) {
            EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
        }

        ExpectNothingFalselyComplete();
        ExpectStored(earlier);
        EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
    }
}

// An interrupted sort left the earlier image's last file in its temporary folder: stored now, the
// new chain would meet it when it comes back (a gap, or a longer chain that looks whole with the
// earlier image's end). The transfer is refused until it is back, then replaces all of it.
TEST_F(CrashSafetyTest, ATransferWaitsForWhatAnInterruptedSortLeftAway) {
    fs::create_directory(store / ".iso_temp");
    fs::rename(store / "m.is2", store / ".iso_temp" / "m.is2");
    const auto before = test::FolderNames(store);

    observer = {};
    auto refused = Write(fresh);
    EXPECT_EQ(refused.Outcome(), WriteOutcome::Refused);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->kind, Reason::Stranded);
    EXPECT_NE(refused.error->Message().find(".iso_temp/m.is2"), std::string::npos)
        << refused.error->Message();
    EXPECT_FALSE(WroteFiles(refused.end));
    EXPECT_EQ(test::FolderNames(store), before);
    EXPECT_EQ(test::FolderNames(store / ".iso_temp"), std::set<std::string>{"m.is2"});

    EXPECT_EQ(RecoverStrandedFiles(store).movedBack, std::vector<std::string>{"m.is2"});
    ExpectStored(earlier);
    observer = {};
    ASSERT_EQ(Write(fresh).Outcome(), WriteOutcome::Complete);
    ExpectStored(fresh);
    EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"m.iso", "m.is1"}));
}

// A run that failed while putting its files in place undoes its steps with the journal still
// there: the earlier own file goes back, then the parts it had renamed go. Cut short before the
// first part went, the journal's steps are completed; cut short after, a part is under neither of
// its names and the undo is finished instead: the earlier image comes back whole, never a chain
// with a gap.
TEST_F(CrashSafetyTest, AnUndoCutShortIsFinishedNeverCompletedWithAGap) {
    test::WritePatternFile(earlier, kSmallPart - 3, 3);  // one file
    observer = {};
    ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
    test::WritePatternFile(fresh, 2 * kSmallPart + 9, 4);  // three files, at new names
    const RunNames names(11);
    const CommitSteps steps{"m.iso", names.own, {{names.part2, "m.is2"}, {names.part1, "m.is1"}},
                            {},      "m.iso",   names.aside};
    const std::string bytes = Bytes(fresh);
    struct Case {
        const char* label;
        std::vector<std::string> partsRemoved;  // by the undo before it was cut short
        bool completed;                         // else undone
    };
    const Case cases[] = {
        {"cut short after the earlier own file went back", {}, true},
        {"cut short after the first part went", {"m.is2"}, false},
        {"cut short after both parts went", {"m.is2", "m.is1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The state the failed run's undo left: every part renamed, the earlier own file back
        // under its name, the new own file still under its temporary one.
        test::WriteText(store / names.own, bytes.substr(0, kSmallPart));
        test::WriteText(store / "m.is1", bytes.substr(kSmallPart, kSmallPart));
        test::WriteText(store / "m.is2", bytes.substr(2 * kSmallPart));
        ASSERT_TRUE(WriteJournal(store / names.journal, steps).ok());
        for (const auto& name : c.partsRemoved) {
            fs::remove(store / name);
        }
        ExpectNothingFalselyComplete();

        auto repairs = FixStore(store);
        ASSERT_FALSE(repairs.empty());
        EXPECT_TRUE(repairs[0].done) << repairs[0].text;
        EXPECT_NE(repairs[0].text.find(c.completed ? "completed" : "undid"), std::string::npos)
            << repairs[0].text;

        ExpectNothingFalselyComplete();
        ExpectStored(c.completed ? fresh : earlier);
        EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
        // Back to the earlier image for the next state.
        observer = {};
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
    }
}

// The journal of the steps, telling how many files the earlier image had when the run began.
std::string JournalTelling(const CommitSteps& steps, int earlierFiles) {
    std::string text = JournalText(steps);
    const std::string end = "\nend\n";
    text.insert(text.size() - end.size(), " " + std::to_string(earlierFiles));
    return text;
}

// An undo puts the earlier own file back, but a file of the earlier image is gone (another hand
// removed it): m.iso and m.is1 of exactly the part size would look like a whole image of two
// files. The undo restores what is left, and the earlier image stays listed as incomplete, with
// the gap check reports, until a transfer of the name replaces it.
TEST_F(CommitStatesTest, AnUndoThatFindsTheEarlierImageCutLeavesItIncomplete) {
    const RunNames names(13);
    const CommitSteps threeWithTwo = names.ReplacingThreeWithTwo();
    const CommitSteps twoWithTwo{"m.iso", names.own, {{names.part1, "m.is1"}},
                                 {},      "m.iso",   names.aside};
    const std::string undoJournal = TempFileName(ChainKey("m.iso"), 13, UndoPosition, "");
    struct Case {
        const char* label;
        std::string journal;  // its entry name
        std::string text;
        bool newFilesLeft;  // the new own file and part are under their temporary names
        bool lastGone;      // m.is2 was removed by another hand
        // Instead of a crafted journal: a run of four files fails at its first rename, just after
        // another hand removed m.is2, and undoes its steps itself.
        bool failedRun = false;
    };
    const Case cases[] = {
        {"an undo journal of a run that would remove m.is2 as stale", undoJournal,
         JournalText(threeWithTwo), true, true},
        {"an undo journal telling three earlier files, none of them stale", undoJournal,
         JournalTelling(twoWithTwo, 3), true, true},
        {"a journal whose new files are gone, the earlier own file aside", names.journal,
         JournalTelling(threeWithTwo, 3), false, true},
        {"an undo journal telling three earlier files, all there", undoJournal,
         JournalTelling(twoWithTwo, 3), true, false},
        {"a run that fails and undoes its steps", "", "", false, true, true},
    };
    const fs::path longer = dir / "pc" / "longer" / "m.iso";
    fs::create_directories(longer.parent_path());
    test::WritePatternFile(longer, 3 * kSmallPart + 5, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.failedRun) {
            bool failed = false;
            observer = {};
            const auto run = WriteWith(longer, [&](CommitStep step) -> Status {
                if (step != CommitStep::RenamePart || failed) {
                    return Ok{};
                }
                failed = true;
                fs::remove(store / "m.is2");
                return MakeError("injected", std::make_error_code(std::errc::io_error));
            });
            EXPECT_EQ(run.Outcome(), WriteOutcome::Failed);
            ASSERT_TRUE(failed);
        } else {
            fs::rename(store / "m.iso", store / names.aside);
            if (c.newFilesLeft) {
                const std::string bytes = Bytes(fresh);
                test::WriteText(store / names.own, bytes.substr(0, kSmallPart));
                test::WriteText(store / names.part1, bytes.substr(kSmallPart));
            }
            if (c.lastGone) {
                fs::remove(store / "m.is2");
            }
            test::WriteText(store / c.journal, c.text);
        }

        for (const auto& repair : FixStore(store)) {
            EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
        }

        ExpectNothingFalselyComplete();
        if (!c.lastGone) {
            ExpectStored(earlier);
            EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
        } else {
            // What is left of the earlier image is back under its names, and says what it lacks.
            EXPECT_EQ(Bytes(store / "m.iso") + Bytes(store / "m.is1"),
                      Bytes(earlier).substr(0, 2 * kSmallPart));
            std::vector<std::string> found;
            for (const auto& finding : CheckStore(store, kSmallPart)) {
                found.push_back(std::string(KindName(finding.kind)) + " " + finding.file);
            }
            EXPECT_EQ(found, std::vector<std::string>{"gap m.is2"});
            // A transfer of the name makes the record untrue, and takes it away.
            observer = {};
            ASSERT_EQ(Write(fresh).Outcome(), WriteOutcome::Complete);
            ExpectStored(fresh);
            EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
            EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"m.iso", "m.is1"}));
        }
        observer = {};
        ASSERT_EQ(Write(earlier).Outcome(), WriteOutcome::Complete);
    }
}

TEST(JournalTest, NamesOfAnyBytesComeBackWhole) {
    CommitSteps steps{"a b%c\n.iso",   ".~x",         {{".~y", "a b%c\n.is1"}},
                      {"a b%c\n.is2"}, "A B%C\n.iso", ".~z"};
    auto parsed = ParseJournal(JournalText(steps));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->own, steps.own);
    EXPECT_EQ(parsed->parts, steps.parts);
    EXPECT_EQ(parsed->stale, steps.stale);
    EXPECT_EQ(parsed->earlierOwn, steps.earlierOwn);
    EXPECT_EQ(parsed->aside, steps.aside);
    // A journal cut short by a kill while it was written is no journal.
    std::string text = JournalText(steps);
    EXPECT_FALSE(ParseJournal(text.substr(0, text.size() - 4)));
    // The earlier image's count of files comes back too; a count that no run writes is no line of
    // a journal.
    steps.earlierFiles = 24;
    text = JournalText(steps);
    parsed = ParseJournal(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->earlierFiles, 24);
    for (const std::string count : {"0", "25", "02", "+3", "3x", "99999999999"}) {
        std::string wrong = text;
        wrong.replace(wrong.rfind(" 24\n"), 4, " " + count + "\n");
        EXPECT_FALSE(ParseJournal(wrong)) << count;
    }
}

}  // namespace
}  // namespace tessaly::store
