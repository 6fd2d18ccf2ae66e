// Seeded random runs against a model, in-process, at a part size of a few blocks: chains of 1 to
// 24 files are cheap here, where the command line only knows the real part size. Each run is a
// sequence of store operations drawn from a seed, with faults drawn at random (a stop at the N-th
// progress report, a source changed during its copy, a file size limit, a commit killed or failed
// at one of its steps). After every step the store must hold nothing the model does not allow.
// A violation is shrunk to a short sequence and printed with the way to replay it.
//
// TESSALY_TORTURE_SEED=S runs that seed alone (TESSALY_TORTURE_RUNS=N: N seeds from S),
// TESSALY_TORTURE_STEPS=N sets the steps of a sequence, and TESSALY_TORTURE_PLANT=truncate makes
// the runner cut the last stored file of the first complete transfer short, as a device fault
// would, to show that the checker catches it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "store/check.h"
#include "store/commit_table.h"
#include "store/deletion.h"
#include "store/fix.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/remedy.h"
#include "store/reorder.h"
#include "store/split_writer.h"
#include "store/store.h"
#include "store/transfer_plan.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// Sizes in the tests are worked out from this one value, so an image of five parts is still only
// ten blocks of data and a seed can run many transfers in a short time.
constexpr std::uint64_t kPart = 2 * BlockSize;

// The names sources are given: case variants, non-ASCII, one near 255 bytes, and two that name
// a part file or have no stem, which every transfer must refuse.
const std::vector<std::string>& Names() {
    // The order matters. Generate draws indices 0 to 4 for names a transfer must take and 5 or 6
    // for those it must refuse, so a name added here needs those ranges changed too. The third
    // name is split into several literals because a hex escape takes in any hex digits after it: a
    // "c" or "d" written straight after would become part of the escape. The long name has 246 + 4
    // = 250 bytes.
    static const std::vector<std::string> names = {"a.iso",
                                                   "A.iso",
                                                   "b.ISO",
                                                   "\xc3\x9cn\xc3\xaf"
                                                   "c\xc3\xb6"
                                                   "d\xc3\xa9 \xc3\x9f.iso",
                                                   std::string(246, 'L') + ".iso",
                                                   "x.is1",
                                                   ".iso"};
    return names;
}
// The test's own list of what must be refused, kept apart from the store's naming rules so that
// DoTransfer can hold the transfer plan against it.
bool MustBeRefused(const std::string& name) {
    return name == "x.is1" || name == ".iso";
}

enum class Op { Transfer, Join, Delete, Reorder, Fix, Hash };
// Stop, Shrink, Grow and Rewrite act from inside a callback while the operation runs. SizeLimit
// surrounds the whole call, and the two commit faults act through the commit hook. Generate draws
// the full range for transfers, but only Stop and SizeLimit for joins and only Stop for reorders.
enum class Fault { None, Stop, Shrink, Grow, Rewrite, SizeLimit, KillAtStep, FailAtStep };

// A step carries all that was drawn for it, and running it draws nothing from the seed's
// generator. Shrink can therefore take steps out of a sequence without altering what the others
// do.
struct Step {
    Op op = Op::Transfer;
    int name = 0;
    std::uint64_t size = 0;
    // Fills the source file of a transfer, and seeds the shuffle of a reorder.
    unsigned pattern = 1;
    Fault fault = Fault::None;
    // Reports and renames are counted from 1, commit steps from 0. A value past the last one that
    // comes means the step runs without its fault.
    int at = 0;               // the report, rename or commit step the fault comes at
    std::uint64_t limit = 0;  // SizeLimit: the largest file the process may write
    // Stays the same when steps before it are dropped, so a replay can pick the step by this
    // number although its position has moved.
    int index = 0;            // its place in the sequence the seed draws
    bool option = false;  // Transfer: a digest and VerifyWritten; Join: VerifyJoin; Delete: asked
};

const char* OpName(Op op) {
    switch (op) {
        case Op::Transfer:
            return "transfer";
        case Op::Join:
            return "join";
        case Op::Delete:
            return "delete";
        case Op::Reorder:
            return "reorder";
        case Op::Fix:
            return "fix";
        case Op::Hash:
            return "hash";
    }
    return "?";
}
const char* OutcomeName(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Complete:
            return "complete";
        case WriteOutcome::Stopped:
            return "stopped";
        case WriteOutcome::Failed:
            return "failed";
        case WriteOutcome::Refused:
            return "refused";
    }
    return "?";
}
// These words also form part of the tally's keys, so two faults given the same word would be
// counted together.
const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Stop:
            return "stop";
        case Fault::Shrink:
            return "shrink";
        case Fault::Grow:
            return "grow";
        case Fault::Rewrite:
            return "rewrite";
        case Fault::SizeLimit:
            return "size-limit";
        case Fault::KillAtStep:
            return "kill-at-commit-step";
        case Fault::FailAtStep:
            return "fail-at-commit-step";
    }
    return "?";
}

// The length is in bytes: the 250-byte name comes out as "LLLLLL...(250 bytes)", while a name of
// up to 40 bytes is shown whole.
std::string Short(std::string name) {
    if (name.size() > 40) {
        name = name.substr(0, 6) + "...(" + std::to_string(name.size()) + " bytes)";
    }
    return name;
}

// The size is also given in parts, since the edges lie there: a size of kPart + 1 reads
// "(1*part+1)". Reorder and Fix work on the whole store, so the name drawn for them is left out.
// The number after "@" is printed for a size limit too, where it plays no part.
std::string Describe(const Step& s) {
    std::ostringstream out;
    const std::string name = Short(Names()[s.name]);
    out << "[" << s.index << "] ";
    out << OpName(s.op);
    if (s.op != Op::Reorder && s.op != Op::Fix) {
        out << " name=\"" << name << "\"";
    }
    if (s.op == Op::Transfer) {
        out << " size=" << s.size << " (" << s.size / kPart << "*part+" << s.size % kPart
            << ") pattern=" << s.pattern << (s.option ? " digest+verify" : "");
    }
    if (s.op == Op::Join && s.option) {
        out << " verify";
    }
    if (s.op == Op::Delete && s.option) {
        out << " asked";
    }
    if (s.fault != Fault::None) {
        out << " fault=" << FaultName(s.fault) << "@" << s.at;
        if (s.fault == Fault::SizeLimit) {
            out << " limit=" << s.limit;
        }
    }
    return out.str();
}

// A third of the draws are spread evenly from 0 to four parts. The rest come from the edges:
// nothing, one byte, either side of one part, a whole number of parts from 2 to 5 with and without
// a byte more, the largest image, and one byte too many.
std::uint64_t DrawSize(std::mt19937_64& rng) {
    const std::uint64_t max = MaxImageSize(kPart);
    const std::uint64_t k = 2 + rng() % 4;
    const std::uint64_t choices[] = {
        0, 1, kPart - 1, kPart, kPart + 1, k * kPart, k * kPart + 1, max, max + 1};
    if (rng() % 3 == 0) {
        return rng() % (4 * kPart + 1);
    }
    const std::size_t n = std::size(choices);
    // The largest two come rarely: they write 24 stored files.
    std::size_t i = rng() % (n + 4);
    // With n = 9, i runs from 0 to 12, and 7 or more lands here. 7 gives index 8 (max + 1), 10
    // gives index 7 (max), and 8, 9, 11 and 12 draw again among the seven smaller sizes. Each of
    // the two largest thus has 1 chance in 13.
    if (i >= n - 2) {
        i = (i - (n - 2)) % 3 == 0 ? n - 2 + (i % 2) : rng() % (n - 2);
    }
    return choices[i];
}

// The same seed gives the same steps, and a larger step count only adds to the end, since no draw
// depends on the count. Changing the number or order of the draws gives every seed another
// sequence, and replay lines printed before then name other steps.
std::vector<Step> Generate(std::uint64_t seed, int steps) {
    std::mt19937_64 rng(seed);
    std::vector<Step> sequence;
    for (int i = 0; i < steps; ++i) {
        Step s;
        // Out of 100: 45 transfers, 17 joins, 10 deletes, 8 reorders, 8 fixes and 12 hashes.
        // Transfers lead because the other operations need images to work on.
        const int roll = static_cast<int>(rng() % 100);
        s.op = roll < 45   ? Op::Transfer
               : roll < 62 ? Op::Join
               : roll < 72 ? Op::Delete
               : roll < 80 ? Op::Reorder
               : roll < 88 ? Op::Fix
                           : Op::Hash;
        // Part-like names now and then; the others often, so images are replaced.
        s.name = static_cast<int>(rng() % 12 == 0 ? 5 + rng() % 2 : rng() % 5);
        s.size = DrawSize(rng);
        s.pattern = static_cast<unsigned>(1 + rng() % 1000);
        s.option = rng() % 2 == 0;
        s.at = static_cast<int>(1 + rng() % 12);
        const int f = static_cast<int>(rng() % 100);
        if (s.op == Op::Transfer) {
            s.fault = f < 45   ? Fault::None
                      : f < 55 ? Fault::Stop
                      : f < 62 ? Fault::Shrink
                      : f < 69 ? Fault::Grow
                      : f < 76 ? Fault::Rewrite
                      : f < 84 ? Fault::SizeLimit
                      : f < 92 ? Fault::KillAtStep
                               : Fault::FailAtStep;
            if (s.fault == Fault::KillAtStep || s.fault == Fault::FailAtStep) {
                // Drawn again from 0 to 13 because the commit hook counts from 0. With the range 1
                // to 12 above, the very first commit step would never be hit.
                s.at = static_cast<int>(rng() % 14);
            }
        } else if (s.op == Op::Join) {
            s.fault = f < 60 ? Fault::None : f < 80 ? Fault::Stop : Fault::SizeLimit;
        } else if (s.op == Op::Reorder) {
            s.fault = f < 60 ? Fault::None : Fault::Stop;
        }
        // The limit holds for each file by itself. Half the draws are below one part and can cut a
        // full stored file short. The others can still stop a join, whose target is the whole
        // image in one file.
        s.limit = rng() % (2 * kPart);
        s.index = i;
        sequence.push_back(s);
    }
    return sequence;
}

// The files are hashed in the order given as one stream, so the digest of a chain equals that of
// the image it was split from when no byte is lost, added or out of place. A file that cannot be
// opened adds nothing and raises no error; the digest then simply differs from the expected one.
std::string Sha256OfFiles(const std::vector<fs::path>& files) {
    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    std::vector<char> buffer(1 << 16);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // The last read of a file comes back short and ends the loop, so the count it did read
        // must still go into the digest.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            digest.value().Update(std::as_bytes(std::span(buffer.data(), n)));
        }
    }
    return digest.value().Finish().value();
}

// A file size limit for one step: writes beyond it fail with EFBIG (SIGXFSZ ignored).
class SizeLimit {
  public:
    // Without a limit the object does nothing, so callers can declare it for every step. The limit
    // covers the whole process, the test's own writes included, so the object should live no
    // longer than the one store call it is meant for.
    explicit SizeLimit(std::optional<std::uint64_t> limit) {
        if (!limit) {
            return;
        }
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, since an unprivileged process
        // could not raise it again and the destructor could not put the old value back.
        lowered.rlim_cur = static_cast<rlim_t>(*limit);
        set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~SizeLimit() {
        if (set_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        }
    }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

  private:
    rlimit saved_{};
    bool set_ = false;
};

// Runs the fault from inside the store's own progress call, which puts it in the middle of the
// copy at a point that is the same on every run. The first report is number 1.
class CountingWriteObserver : public WriteObserver {
  public:
    std::function<void(int)> atReport;
    void Progress(std::uint64_t) override {
        if (atReport) {
            atReport(++reports_);
        }
    }

  private:
    int reports_ = 0;
};

// The same for joins, with one report for each Block call.
class CountingJoinObserver : public JoinObserver {
  public:
    std::function<void(int)> atReport;
    void Block(std::uint64_t) override {
        if (atReport) {
            atReport(++reports_);
        }
    }

  private:
    int reports_ = 0;
};

// An entry made by looking up a name not seen before allows no image and requires none, so any
// complete image under that name is a violation. Images may be allowed without being required:
// that is the state after a step whose end leaves open which image, if any, can be read.
struct Allowed {
    std::set<std::string> images;  // SHA-256 of each image the user may now have
    bool required = false;         // the last of them must be listed complete
};

// What the steps of the runs ended with, to show that the faults took effect.
std::map<std::string, int>& Tally() {
    // One tally serves the whole process. It therefore also counts the steps that Shrink runs
    // again and those of every test in the same run.
    static std::map<std::string, int> tally;
    return tally;
}
void Count(const std::string& what) {
    ++Tally()[what];
    if (std::getenv("TESSALY_TORTURE_TRACE") != nullptr) {
        std::cout << "    -> " << what << "\n";
    }
}

struct Options {
    bool plantTruncate = false;
};

// One run of a sequence on a fresh store; the first violation, or nothing.
class Runner {
  public:
    Runner(const Options& options) : options_(options), store_(dir_ / "dev", kPart) {}

    // A step's own check comes first, and the general invariants are looked at only if it found
    // nothing. The first violation ends the run, since the model no longer describes the store
    // after it. The "step" number in the message is the place in this sequence; the number in
    // brackets is the place in the seed's draw, and the two part ways once steps are dropped.
    std::optional<std::string> Run(const std::vector<Step>& sequence) {
        fs::create_directories(dir_ / "pc");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "dev");
        if (!store_.Create().ok()) {
            return "the store folder could not be made";
        }
        // The text must be the same as the one outsideDigest_ is made from, or each run would
        // report this file as changed.
        test::WriteText(dir_ / "dev" / "outside.txt", "not the store's");
        // Asked of the folder itself, so it has to come after Create. Key depends on the answer,
        // and no model entry may be made before it is known.
        ignoreCase_ = StoreIgnoresCase(store_.Folder());
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            std::optional<std::string> violation = Apply(sequence[i], static_cast<int>(i));
            if (std::getenv("TESSALY_TORTURE_TRACE") != nullptr) {
                std::cout << "  " << Describe(sequence[i]) << "; the store then holds:";
                for (const auto& entry : fs::directory_iterator(store_.Folder())) {
                    std::cout << " " << Short(test::Utf8Of(entry.path().filename()));
                }
                std::cout << "\n";
            }
            if (!violation) {
                violation = CheckInvariants();
            }
            if (violation) {
                return "step " + std::to_string(i) + " (" + Describe(sequence[i]) +
                       "): " + *violation;
            }
        }
        return std::nullopt;
    }

  private:
    // Where the folder ignores letter case, "a.iso" and "A.iso" get one key and so share one model
    // entry; elsewhere they are two images with separate entries.
    std::string Key(const std::string& name) const { return NameKey(name, ignoreCase_); }

    std::optional<std::string> Apply(const Step& s, int index) {
        switch (s.op) {
            case Op::Transfer:
                return DoTransfer(s, index);
            case Op::Join:
                return DoJoin(s);
            case Op::Delete:
                return DoDelete(s);
            case Op::Reorder:
                return DoReorder(s);
            case Op::Fix:
                return DoFix();
            case Op::Hash:
                return DoHash(s);
        }
        return std::nullopt;
    }

    // Writes a source, runs the transfer with the step's fault, then brings the model up to date
    // from how it ended. The source is hashed before and after, so the model knows both states of
    // a file that was changed on the way. CheckInvariants then holds the store against the result.
    std::optional<std::string> DoTransfer(const Step& s, int index) {
        const std::string& name = Names()[s.name];
        // Each step has a folder of its own, so steps that transfer the same name do not overwrite
        // one another's source.
        const fs::path source = dir_ / "pc" / std::to_string(index) / test::PathOf(name);
        fs::create_directories(source.parent_path());
        test::WritePatternFile(source, s.size, s.pattern);
        const std::string before = Sha256OfFiles({source});
        const bool tooLarge = s.size > MaxImageSize(kPart);

        std::atomic<bool> stop{false};
        CountingWriteObserver observer;
        bool changed = false;
        // Acts once, at the report whose number was drawn. Faults that come from the size limit or
        // the commit hook fall to the default and do nothing here.
        observer.atReport = [&](int n) {
            if (n != s.at) {
                return;
            }
            switch (s.fault) {
                case Fault::Stop:
                    stop = true;
                    break;
                case Fault::Shrink:
                    fs::resize_file(source, fs::file_size(source) / 2);
                    changed = true;
                    break;
                case Fault::Grow: {
                    std::ofstream out(source, std::ios::binary | std::ios::app);
                    out << std::string(BlockSize + 3, 'G');
                    changed = true;
                    break;
                }
                case Fault::Rewrite:
                    // An empty file has no last byte to mark: its size minus 1 would wrap to a
                    // huge offset.
                    if (fs::file_size(source) > 0) {
                        fs::last_write_time(source,
                                            fs::last_write_time(source) - std::chrono::hours(1));
                        // The size stays the same, so it does not give the change away. Marking
                        // both ends matters: a copy with the old first byte and the new last one
                        // is neither the file before nor the file after, and the model allows no
                        // such mixture.
                        test::MarkByte(source, fs::file_size(source) - 1, 'Z');
                        test::MarkByte(source, 0, 'Z');
                        changed = true;
                    }
                    break;
                default:
                    break;
            }
        };

        const TransferPlan plan = PlanTransfer({source}, kPart);
        // Each comparison is of two yes-or-no answers, so the plan fails both for refusing a good
        // name or size and for letting a bad one through.
        if (plan.sources.size() != 1 ||
            (plan.sources[0].nameFault != ImageNameFault::None) != MustBeRefused(name) ||
            plan.sources[0].tooLarge != tooLarge) {
            return std::string("the transfer plan misjudged the source's name or size");
        }
        // For these names the step tests the plan alone. Nothing is transferred, and the model and
        // the tally stay as they were.
        if (MustBeRefused(name)) {
            return std::nullopt;
        }

        // Earlier steps may have been killed and left files behind. With their names noted, the
        // check after a stopped or failed transfer blames it only for names that were not there
        // before.
        std::set<std::string> leftBefore;
        for (const Finding& finding : store_.Leftovers()) {
            leftBefore.insert(finding.file);
        }

        WriteResult result;
        bool killed = false;
        if (s.fault == Fault::KillAtStep || s.fault == Fault::FailAtStep) {
            // The commit hook is a field of the request, so these steps call WriteImage
            // themselves, with the store's folder and part size. They ask for no digest and do not
            // keep anything for verifying, whatever s.option says.
            WriteRequest request;
            request.source = source;
            request.storeFolder = store_.Folder();
            request.partSize = kPart;
            request.stop = &stop;
            const bool kill = s.fault == Fault::KillAtStep;
            int taken = 0;
            request.commitHook = [&, kill](CommitStep) -> Status {
                // With at = 0 the first commit step is hit, with at = 3 the fourth. The fault
                // comes once: later calls return Ok. If the commit has fewer steps than that, the
                // transfer runs to its normal end.
                if (taken++ == s.at) {
                    if (kill) {
                        ::raise(SIGKILL);
                    }
                    return MakeError("injected", std::make_error_code(std::errc::io_error));
                }
                return Ok{};
            };
            if (kill) {
                // The kill has to strike a child, or it would end the test itself. The child works
                // on the same folder on disk, so what it had written when it died is what the
                // parent finds.
                const pid_t pid = ::fork();
                if (pid == 0) {
                    // Leaving through _exit runs no exit handlers and flushes no buffers copied
                    // from the parent, so its pending output is not printed twice.
                    WriteResult r = WriteImage(request, observer);
                    ::_exit(static_cast<int>(r.end));
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                if (WIFSIGNALED(status)) {
                    killed = true;
                } else {
                    // The child was not killed because the drawn step never came. The exit status
                    // carries the end value alone, so the other fields of the result keep their
                    // defaults here.
                    result.end = static_cast<RunEnd>(WEXITSTATUS(status));
                }
            } else {
                result = WriteImage(request, observer);
            }
        } else {
            // The limit ends with this block, before the source is hashed and the model's checks
            // run.
            SizeLimit limit(s.fault == Fault::SizeLimit ? std::optional(s.limit) : std::nullopt);
            auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
            Store::TransferOptions options;
            if (s.option) {
                options.digest = &digest.value();
                options.keepForVerify = true;
            }
            result = store_.Transfer(source, observer, &stop, options);
        }
        const std::string after = Sha256OfFiles({source});
        Count(std::string("transfer ") + FaultName(s.fault) + " " +
              (killed ? "killed" : OutcomeName(result.Outcome())) +
              (CommitLeftToComplete(result.end) ? " pending" : "") +
              (result.end == RunEnd::FailedLeftToUndo ? " undo-left" : ""));
        Allowed& model = model_[Key(name)];
        if (!changed && after != before) {
            return std::string("the transfer changed its source");
        }

        if (MustBeRefused(name) || tooLarge) {
            // The front ends refuse a name every command would not treat as this image before
            // a transfer begins (the writer itself takes any file name), and the writer refuses
            // a source too large for a chain.
            if (MustBeRefused(name)) {
                return std::nullopt;
            }
            if (!killed && result.Outcome() != WriteOutcome::Refused) {
                return std::string("a transfer that must be refused ended otherwise (outcome ") +
                       std::to_string(static_cast<int>(result.Outcome())) + ")";
            }
            return std::nullopt;
        }
        // The kill may have come before or after the new image took the old one's place. The
        // earlier images therefore stay allowed and the new one is added, but none is required,
        // since the chain may be half changed. The source had no other fault, so before and after
        // are the same digest here.
        if (killed) {
            model.images.insert(before);
            model.images.insert(after);
            model.required = false;
            return std::nullopt;
        }
        switch (result.Outcome()) {
            case WriteOutcome::Complete: {
                // A completed transfer replaces what the name held, so earlier images are no
                // longer allowed. If the source changed on the way, the store may hold it as it
                // was before or as it is after, but nothing in between.
                std::set<std::string> now = {after};
                if (changed) {
                    now.insert(before);
                }
                if (s.option && !result.digest.empty() && !now.count(result.digest)) {
                    return "the transfer's digest " + result.digest + " is of no allowed image";
                }
                if (s.option && result.written) {
                    std::atomic<bool> noStop{false};
                    VerifyObserver vo;
                    VerifyResult verified = store_.VerifyWritten(result, noStop, vo);
                    // A source changed on purpose may rightly differ from what was stored, so a
                    // match is demanded only of one left alone.
                    if (!changed && verified.outcome != VerifyOutcome::Match) {
                        return "VerifyWritten of an unchanged source did not match: " +
                               (verified.error ? verified.error->Message() : std::string());
                    }
                }
                model.images = now;
                model.required = true;
                // Done after the model has been told to expect the whole image, so that the checks
                // right after this step see the damage. An empty last file cannot be cut; planted_
                // then stays false and the next complete transfer is tried.
                if (options_.plantTruncate && !planted_) {
                    auto info = store_.Find(name);
                    if (info.ok() && info.value() && !info.value()->chain.empty()) {
                        const fs::path last = store_.PathOf(info.value()->chain.back());
                        if (fs::file_size(last) > 0) {
                            fs::resize_file(last, fs::file_size(last) - 1);
                            planted_ = true;
                        }
                    }
                }
                break;
            }
            // The model is left as it is: an image required before this step must still be listed
            // complete after it.
            case WriteOutcome::Refused:
                break;
            case WriteOutcome::Stopped:
            case WriteOutcome::Failed:
                // In these three cases the transfer itself says that something is left undone, so
                // either the old or the new image may be found and none is required. In any other
                // case the model does not change, which means the old image must have come through
                // whole.
                if (CommitLeftToComplete(result.end) || result.end == RunEnd::FailedLeftToUndo ||
                    !result.notRemoved.empty()) {
                    model.images.insert(before);
                    model.images.insert(after);
                    model.required = false;
                    break;
                }
                // Said to have removed what it wrote: it leaves nothing of its own behind.
                for (const Finding& finding : store_.Leftovers()) {
                    if (!leftBefore.count(finding.file)) {
                        return "a transfer that ended " +
                               std::string(OutcomeName(result.Outcome())) +
                               " with nothing left unremoved left " + Short(finding.file) + ": " +
                               finding.text;
                    }
                }
                break;
        }
        return std::nullopt;
    }

    // Joins an image into an empty folder and checks the target against the model. A join changes
    // nothing in the store, so the model is not updated either.
    std::optional<std::string> DoJoin(const Step& s) {
        const std::string& name = Names()[s.name];
        const fs::path out = dir_ / "out";
        // Emptied each time, so whatever is in the folder afterwards was left by this join.
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path target = out / test::PathOf(name);
        std::atomic<bool> stop{false};
        CountingJoinObserver observer;
        observer.atReport = [&](int n) {
            if (n == s.at && s.fault == Fault::Stop) {
                stop = true;
            }
        };
        JoinResult joined;
        {
            SizeLimit limit(s.fault == Fault::SizeLimit ? std::optional(s.limit) : std::nullopt);
            joined = store_.Join(name, target, observer, &stop, s.option);
        }
        const auto entries = test::FolderNames(out);
        Count(std::string("join ") + FaultName(s.fault) + " " +
              std::to_string(static_cast<int>(joined.outcome)));
        // A complete join must give exactly an allowed image and leave the target as the sole
        // file, with no working file beside it. For a name the model allows nothing under, a
        // complete join is itself a violation.
        if (joined.outcome == JoinOutcome::Complete) {
            const Allowed& model = model_[Key(name)];
            const std::string got = Sha256OfFiles({target});
            if (!model.images.count(got)) {
                return "a complete join left a target that is no allowed image (" + got + ")";
            }
            if (entries.size() != 1) {
                return "a complete join left " + std::to_string(entries.size()) +
                       " files in its target folder";
            }
            if (s.option) {
                std::atomic<bool> noStop{false};
                VerifyObserver vo;
                VerifyResult verified = store_.VerifyJoin(joined, target, noStop, vo);
                if (verified.outcome != VerifyOutcome::Match) {
                    return "VerifyJoin of a complete join did not match: " +
                           (verified.error ? verified.error->Message() : std::string());
                }
            }
        } else {
            // Being stopped or running into the size limit is a fair end even for a required
            // image; calling its chain incomplete is not.
            if (model_[Key(name)].required && joined.outcome == JoinOutcome::Incomplete) {
                return "a join refused an image the model requires as incomplete";
            }
            // A join may leave part of a target behind only if its result says so.
            if (!joined.partialLeft && !entries.empty()) {
                return "a join that did not complete left " + *entries.begin() +
                       " in its target folder";
            }
        }
        return std::nullopt;
    }

    // With s.option the files are first listed and the list is handed to Delete, as when a person
    // is asked to confirm; otherwise Delete picks them by name alone.
    std::optional<std::string> DoDelete(const Step& s) {
        const std::string& name = Names()[s.name];
        Allowed& model = model_[Key(name)];
        DeleteResult deleted;
        if (s.option) {
            auto asked = store_.FilesToDelete(name);
            if (!asked.ok()) {
                model.required = false;
                return std::nullopt;
            }
            deleted = store_.Delete(name, &asked.value());
        } else {
            deleted = store_.Delete(name);
        }
        Count("delete deleted " + std::to_string(deleted.deleted.size()) +
              (deleted.refused ? " refused" : "") + (deleted.changed ? " changed" : ""));
        if (deleted.refused) {
            if (model.required) {
                return "a delete found no image the model requires";
            }
            return std::nullopt;
        }
        // The images are forgotten only when files were deleted, none failed and nothing had
        // changed. From then on a complete image under this name is a violation. After a partial
        // delete the old image stays allowed, but is not required.
        if (!deleted.deleted.empty() && deleted.failures.empty() && !deleted.changed) {
            model.images.clear();
        }
        model.required = false;
        return std::nullopt;
    }

    std::optional<std::string> DoReorder(const Step& s) {
        auto listed = store_.List();
        if (!listed.ok()) {
            return "the listing failed before a reorder";
        }
        // Parts are shuffled along with the images, so the order asked for can separate a chain's
        // files and put a part ahead of its image.
        std::vector<std::string> names;
        for (const auto& image : listed.value()) {
            names.push_back(image.name);
            names.insert(names.end(), image.parts.begin(), image.parts.end());
        }
        // Seeded from the step rather than from a shared generator, so the order does not depend
        // on the steps before it. The standard leaves the exact result of std::shuffle to the
        // library, so a replay should use the same standard library.
        std::mt19937_64 rng(s.pattern);
        std::shuffle(names.begin(), names.end(), rng);
        std::atomic<bool> stop{false};
        ReorderHooks hooks;
        hooks.afterRename = [&](std::size_t renames) {
            if (s.fault == Fault::Stop && renames == static_cast<std::size_t>(s.at)) {
                stop = true;
            }
        };
        ReorderResult result = store_.Reorder(names, &stop, hooks);
        Count(std::string("reorder ") + FaultName(s.fault) + (stop ? " stopped" : "") +
              (result.error ? " error" : ""));
        // Files that could not be moved back may belong to any image, so no entry stays required.
        // The allowed images stay as they are, because renaming files does not alter their bytes.
        // A reorder stopped without such files leaves the model alone, and every required image
        // must still be complete.
        if (!result.notMovedBack.empty() || result.error) {
            for (auto& [key, model] : model_) {
                model.required = false;
            }
        }
        return std::nullopt;
    }

    // The model is not touched: a fix that loses a required image, or makes a complete one out of
    // the wrong bytes, shows up in CheckInvariants.
    std::optional<std::string> DoFix() {
        const auto repairs = store_.Fix();
        Count("fix repairs " + std::to_string(repairs.size()));
        if (std::getenv("TESSALY_TORTURE_TRACE") != nullptr) {
            for (const Repair& repair : repairs) {
                std::cout << "    repair " << repair.file << ": " << repair.text << "\n";
            }
        }
        // What check finds that no repair is for (a part whose image differs only in letter
        // case, say) is for a person to judge; whatever it says the repair mends must be gone.
        std::vector<Finding> findings = store_.Check();
        for (Finding& finding : store_.Leftovers()) {
            findings.push_back(std::move(finding));
        }
        for (const Finding& finding : findings) {
            if (finding.remedy != Remedy::None) {
                return "check after fix still finds " + Short(finding.file) + ": " + finding.text +
                       " (remedy " + std::to_string(static_cast<int>(finding.remedy)) + ")";
            }
        }
        return std::nullopt;
    }

    // Two answers are wrong: a digest of an image the model does not allow, and "incomplete" for
    // one it requires. Any other outcome is accepted.
    std::optional<std::string> DoHash(const Step& s) {
        const std::string& name = Names()[s.name];
        HashObserver observer;
        HashResult hashed = store_.Hash(name, DigestAlgorithm::Sha256, nullptr, observer);
        Count("hash " + std::to_string(static_cast<int>(hashed.outcome)));
        const Allowed& model = model_[Key(name)];
        if (hashed.outcome == HashOutcome::Done && !model.images.count(hashed.hex)) {
            return "hash gave " + hashed.hex + ", of no allowed image";
        }
        if (hashed.outcome == HashOutcome::Incomplete && model.required) {
            return "hash called an image the model requires incomplete";
        }
        return std::nullopt;
    }

    // Holds the store against the model in both directions: each image listed complete must have
    // allowed bytes, and each required image must be listed complete. Then it looks for traces
    // outside the store folder.
    std::optional<std::string> CheckInvariants() {
        auto listed = store_.ListWithStatus();
        if (!listed.ok()) {
            return std::string("the listing failed");
        }
        std::set<std::string> complete;
        for (const ImageInfo& info : listed.value()) {
            // Images in any other state are passed over here; if one of them is required, its
            // absence from the complete set is reported below.
            if (info.status != ImageStatus::Complete) {
                continue;
            }
            const std::string key = Key(info.name);
            complete.insert(key);
            std::vector<fs::path> files;
            for (const auto& file : info.chain) {
                files.push_back(store_.PathOf(file));
            }
            // Read from the chain's files by the test itself, so it does not rely on the store's
            // own reading. Hash, which does, must then come to the same digest.
            const std::string digest = Sha256OfFiles(files);
            auto found = model_.find(key);
            if (found == model_.end() || !found->second.images.count(digest)) {
                return "the listing calls " + Short(info.name) + " complete, its bytes (" + digest +
                       ") are of no allowed image";
            }
            HashObserver observer;
            HashResult hashed = store_.Hash(info.name, DigestAlgorithm::Sha256, nullptr, observer);
            if (hashed.outcome == HashOutcome::Done && hashed.hex != digest) {
                return "hash of the complete " + Short(info.name) + " is " + hashed.hex +
                       ", its chain's bytes " + digest;
            }
        }
        for (const auto& [key, model] : model_) {
            if (model.required && !complete.count(key)) {
                return "the image " + Short(key) +
                       " that the model requires is not listed complete";
            }
        }
        const auto outside = test::FolderNames(dir_ / "dev");
        // The root must hold these two names and no others, so both a stray file and a lost one
        // are found.
        if (outside != std::set<std::string>{"_iso", "outside.txt"}) {
            return std::string("the device root changed outside the store folder");
        }
        if (Sha256OfFiles({dir_ / "dev" / "outside.txt"}) != outsideDigest_) {
            return std::string("a file outside the store folder changed");
        }
        return std::nullopt;
    }

    Options options_;
    // Declared before store_, whose constructor takes its path from it; members are built in the
    // order they are declared.
    test::TempDir dir_;
    Store store_;
    bool ignoreCase_ = false;
    bool planted_ = false;
    std::map<std::string, Allowed> model_;
    // Computed once from a scratch copy with the same text, by the same function that later hashes
    // the real file.
    const std::string outsideDigest_ = [] {
        test::TempDir scratch;
        test::WriteText(scratch / "f", "not the store's");
        return Sha256OfFiles({scratch / "f"});
    }();
};

// Every call builds a new Runner with its own folder and an empty model, so nothing carries over
// from one run to the next. Shrink relies on this when it tries many sequences in turn.
std::optional<std::string> RunOnce(const std::vector<Step>& sequence, const Options& options) {
    Runner runner(options);
    return runner.Run(sequence);
}

// Drops chunks of steps, then single faults, while the sequence still fails.
std::vector<Step> Shrink(std::vector<Step> sequence, const Options& options) {
    // From 40 steps the chunks go 20, 10, 5, 2, 1. A size is tried again for as long as a pass
    // removes something, because one removal can make another possible. Each pass either shortens
    // the sequence or halves the chunk, and a pass of single steps that removes nothing ends the
    // loop.
    for (std::size_t chunk = std::max<std::size_t>(1, sequence.size() / 2); chunk >= 1;) {
        bool removed = false;
        for (std::size_t from = 0; from < sequence.size();) {
            std::vector<Step> shorter = sequence;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(from),
                          shorter.begin() +
                              static_cast<std::ptrdiff_t>(std::min(from + chunk, sequence.size())));
            // Any violation counts, not just the one first seen, so the shrunk sequence may fail
            // with another message. After a removal, from stays put, because the next steps have
            // moved up into its place.
            if (!shorter.empty() && RunOnce(shorter, options)) {
                sequence = std::move(shorter);
                removed = true;
            } else {
                from += chunk;
            }
        }
        if (!removed) {
            if (chunk == 1) {
                break;
            }
            chunk /= 2;
        }
    }
    // A fault is left out for good if the sequence still fails without it. Those that remain are
    // needed for the violation.
    for (auto& step : sequence) {
        if (step.fault == Fault::None) {
            continue;
        }
        Step kept = step;
        step.fault = Fault::None;
        if (!RunOnce(sequence, options)) {
            step = kept;
        }
    }
    return sequence;
}

// An empty variable counts as unset. Text that does not start with a number gives 0, as strtoull
// does.
std::optional<std::uint64_t> EnvNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::strtoull(text, nullptr, 10);
}

std::set<int> EnvIndices(const char* name) {
    std::set<int> indices;
    const char* text = std::getenv(name);
    // Takes one number and skips one character, so "3,7" gives 3 and 7. After the last number the
    // stream is at its end, and the ignore then makes it fail, which ends the loop. Reading also
    // ends at the first thing that is not a number: "3,x,7" gives 3 alone.
    for (std::istringstream in(text != nullptr ? text : ""); in;) {
        int i = -1;
        if (in >> i) {
            indices.insert(i);
        }
        in.ignore(1);
    }
    return indices;
}

// A shrunk sequence as its report names it: only the steps TESSALY_TORTURE_KEEP lists, with
// the faults of those TESSALY_TORTURE_NO_FAULT lists left out.
std::vector<Step> Replayed(std::vector<Step> sequence) {
    const std::set<int> keep = EnvIndices("TESSALY_TORTURE_KEEP");
    const std::set<int> noFault = EnvIndices("TESSALY_TORTURE_NO_FAULT");
    std::vector<Step> kept;
    for (Step step : sequence) {
        // An empty list keeps every step, so without the variables the sequence is run as drawn.
        if (!keep.empty() && !keep.count(step.index)) {
            continue;
        }
        if (noFault.count(step.index)) {
            step.fault = Fault::None;
        }
        kept.push_back(step);
    }
    return kept;
}

struct Campaign {
    int sequences = 0;
    int steps = 0;
    std::vector<std::string> violations;
};

// Runs each seed's sequence once and, where it fails, shrinks it and writes a report with a replay
// line. A violation does not end the campaign: the remaining seeds still run. The step count
// covers the sequences as first run, without the repeats made by shrinking.
Campaign RunSeeds(const std::vector<std::uint64_t>& seeds, int steps, const Options& options) {
    Campaign campaign;
    for (std::uint64_t seed : seeds) {
        const auto sequence = Replayed(Generate(seed, steps));
        ++campaign.sequences;
        campaign.steps += static_cast<int>(sequence.size());
        auto violation = RunOnce(sequence, options);
        if (!violation) {
            continue;
        }
        const auto shrunk = Shrink(sequence, options);
        std::ostringstream report;
        report << "seed " << seed << ": " << *violation << "\nshrunk to " << shrunk.size()
               << " steps (it then fails with: " << RunOnce(shrunk, options).value_or("nothing")
               << "):\n";
        for (std::size_t i = 0; i < shrunk.size(); ++i) {
            report << "  " << i << ": " << Describe(shrunk[i]) << "\n";
        }
        std::string keep, noFault;
        for (const Step& step : shrunk) {
            keep += (keep.empty() ? "" : ",") + std::to_string(step.index);
            // Always finds a step, since shrinking only removes steps and clears faults and never
            // changes an index. Comparing the two tells a fault that shrinking took out from one
            // that was never drawn.
            const auto drawn = std::find_if(sequence.begin(), sequence.end(),
                                            [&](const Step& d) { return d.index == step.index; });
            if (step.fault == Fault::None && drawn->fault != Fault::None) {
                noFault += (noFault.empty() ? "" : ",") + std::to_string(step.index);
            }
        }
        // The step count is part of the line because the kept indices must be drawn again: index
        // 17 needs a sequence of at least 18 steps. The test filter matters too, as the keep and
        // no-fault lists apply to every RunSeeds call and would thin out the other test's
        // sequences.
        report << "replay: TESSALY_TORTURE_SEED=" << seed << " TESSALY_TORTURE_STEPS=" << steps
               << " TESSALY_TORTURE_KEEP=" << keep
               << (noFault.empty() ? "" : " TESSALY_TORTURE_NO_FAULT=" + noFault)
               << (options.plantTruncate ? " TESSALY_TORTURE_PLANT=truncate" : "")
               << " store_torture_tests --gtest_filter=StoreTorture.SeedsHoldEveryInvariant\n";
        campaign.violations.push_back(report.str());
    }
    return campaign;
}

TEST(StoreTorture, SeedsHoldEveryInvariant) {
    std::vector<std::uint64_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    if (auto seed = EnvNumber("TESSALY_TORTURE_SEED")) {
        const std::uint64_t runs = EnvNumber("TESSALY_TORTURE_RUNS").value_or(1);
        seeds.clear();
        for (std::uint64_t i = 0; i < runs; ++i) {
            // Seed 100 with 3 runs gives 100, 101 and 102.
            seeds.push_back(*seed + i);
        }
    } else if (auto runs = EnvNumber("TESSALY_TORTURE_RUNS")) {
        // Without a seed, the number of runs can only add to the twelve: 20 adds seeds 13 to 20,
        // while 5 still runs all twelve.
        for (std::uint64_t i = seeds.size(); i < *runs; ++i) {
            seeds.push_back(i + 1);
        }
    }
    const int steps = static_cast<int>(EnvNumber("TESSALY_TORTURE_STEPS").value_or(40));
    Options options;
    const char* plant = std::getenv("TESSALY_TORTURE_PLANT");
    options.plantTruncate = plant != nullptr && std::string(plant) == "truncate";

    Campaign campaign = RunSeeds(seeds, steps, options);
    std::cout << "store torture: " << campaign.sequences << " sequences, " << campaign.steps
              << " steps, " << campaign.violations.size() << " violations (seeds " << seeds.front()
              << " to " << seeds.back() << ")\n";
    if (std::getenv("TESSALY_TORTURE_TALLY") != nullptr) {
        for (const auto& [what, n] : Tally()) {
            std::cout << "  " << n << " x " << what << "\n";
        }
    }
    for (const auto& violation : campaign.violations) {
        // Not fatal, so one run prints the report of every failing seed.
        ADD_FAILURE() << violation;
    }
}

// The checker must be able to fail: with the last stored file of a complete transfer cut short
// by the runner itself, the runs report a violation, shrunk to a sequence that still shows it.
TEST(StoreTorture, APlantedTruncationIsCaught) {
    Options options;
    options.plantTruncate = true;
    Campaign campaign = RunSeeds({1, 2, 3}, 30, options);
    // An assertion rather than an expectation, because the next check reads the first violation
    // and there must be one.
    ASSERT_FALSE(campaign.violations.empty()) << "a stored file cut short went unseen";
    // The damage has to be seen in the bytes. Any other message would mean that the run failed for
    // a reason of its own.
    EXPECT_NE(campaign.violations.front().find("no allowed image"), std::string::npos)
        << campaign.violations.front();
    // Without the plant, the same seeds pass: the violation is the planted fault's.
    EXPECT_TRUE(RunSeeds({1, 2, 3}, 30, Options{}).violations.empty());
}

}  // namespace
}  // namespace tessaly::store
