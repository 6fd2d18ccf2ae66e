#pragma once

// The sweep that pulls the device out at every call an operation makes on it, shared by the
// command line's sweep and the window's. Each operation first runs whole on the unplug device,
// which traces its calls; then it runs again once for every point, and the device is unplugged at
// that call (or just after the operation ended), keeping none, all or part of what was not yet
// flushed, or vanishing with its mount. After each unplug the operation must end promptly and
// say that the device was removed; after the replug, every image `list --json` calls complete
// holds exactly one source's bytes, an image stored before is intact unless the operation deleted
// it or its replacement completed, a success that was reported holds, and `check --fix` leaves a
// clean store without completing a run that was reported failed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "store/naming.h"
#include "support/cli_runner.h"
#include "support/fat32_volume.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"
#include "support/unplug_device.h"

namespace tessaly::test::unplug {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Keep = UnplugPlan::Keep;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;
// A command must end this soon after the device went away.
constexpr auto kPromptly = 5s;
// A command still running this long after it started is hung, and killed.
constexpr auto kHung = 120s;
// What a command says when the device went away while it ran.
// What an operation says when the device went away while it ran (in any letter case).
constexpr const char* kRemovedWords = "device was removed";

inline std::string LowerAZ(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

enum class Fault {
    // Data faults: what the device holds after the replug.
    WrongBytes,           // an image listed complete holds no single source's bytes
    EarlierLost,          // an image stored before is not whole, and nothing replaced it
    FalseSuccess,         // the command reported success, and the device does not hold its result
    FixFailed,            // `check --fix` failed
    NotClean,             // `check` still finds something after `check --fix`
    FixCompletedFailure,  // a run reported failed was completed by `check --fix`
    TargetLeftover,       // a copy-back that failed left a file in the target folder
    WroteToThePc,         // once the mount had gone, the command wrote into the empty mount point
    // The window's end of an operation.
    StillBusy,        // the window still counts an operation as running
    SeveralMessages,  // it showed more than one message box for one operation
    // The command's end.
    Slow,          // it ended more than kPromptly after the unplug, or hung
    WrongMessage,  // it did not say that the device was removed
};

inline const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::WrongBytes:
            return "wrong bytes";
        case Fault::EarlierLost:
            return "earlier image lost";
        case Fault::FalseSuccess:
            return "false success";
        case Fault::FixFailed:
            return "check --fix failed";
        case Fault::NotClean:
            return "not clean after check --fix";
        case Fault::FixCompletedFailure:
            return "check --fix completed a failed run";
        case Fault::TargetLeftover:
            return "leftover in the target folder";
        case Fault::WroteToThePc:
            return "wrote to the PC's disk";
        case Fault::StillBusy:
            return "window still busy";
        case Fault::SeveralMessages:
            return "several messages";
        case Fault::Slow:
            return "slow";
        case Fault::WrongMessage:
            return "wrong message";
    }
    return "?";
}

inline bool IsMessageFault(Fault fault) {
    return fault == Fault::WrongMessage || fault == Fault::SeveralMessages;
}

// --- scenarios ---------------------------------------------------------------------------------

// The sources whose bytes images may hold.
enum class Src { Earlier, New, EarlierChain, NewChain, Other, SecondOther };

// An image the command may touch or must leave alone, and what it may hold after an unplug.
struct Image {
    std::string name;
    std::vector<Src> may;        // the sources whose bytes it may hold when listed complete
    bool mayGo = false;          // it may be missing or incomplete (a deletion, a new image)
    std::optional<Src> success;  // what it holds once the command succeeded; nothing: gone
};

// What survives of the changes not yet flushed: a choice for every folder and file, and one
// folder whose entries were written back besides.
// `vanish`: the mount goes with the device, as a desktop unmounts one that was pulled out, so
// that paths lead to the empty mount point.
struct KeepChoice {
    KeepChoice(Keep k, std::string f = {}, bool v = false)
        : keep(k), folder(std::move(f)), vanish(v) {}
    Keep keep;
    std::string folder;
    bool vanish;

    bool Nothing() const { return keep == Keep::None && folder.empty() && !vanish; }
    std::string Name() const {
        return std::string(KeepName(keep)) +
               (folder.empty() ? "" : " but the entries of " + folder) +
               (vanish ? ", the mount gone too" : "");
    }
};
const KeepChoice kVanish{Keep::None, {}, true};

struct Scenario {
    std::string label;
    std::string family;  // "put", "sort", "rm", "check --fix", "get"
    // What the device holds before the command: made in the backing folder, or by commands on
    // the mounted device (the device is unmounted before and after).
    std::function<void()> setup;
    std::vector<std::string> args;  // "DEVICE" stands for the mount point, "TARGET" for get's
    std::vector<Image> images;
    std::vector<KeepChoice> keeps = {Keep::None, Keep::All, Keep::Data, Keep::Entries, kVanish};
    UnplugPlan::Count count = UnplugPlan::Count::Changes;
    // Whether the points at writes also run keeping everything (for a chain, whose writes are
    // gigabytes, they keep nothing only).
    bool writesKeepAll = true;
    // An operation run in the test's own process instead of the command (the window's): its
    // exit code 0 when it reported success, and its words as err.
    std::function<CliRun()> operation = {};
};

struct Finding {
    Fault fault;
    std::string where;
    std::string detail;
};

// Where a command can be unplugged: the changes it made in the dry run (or all its calls), each
// but the middle of a long run of writes (or reads) to one file, of which the first, one in the
// middle and the last are kept. 0 stands for "just after the command ended".
// `moving`: at the flush of a folder that a move has just changed (the rename the change before),
// the path the file was moved from.
struct Point {
    long at;
    std::string what;
    bool write;
    std::string moving{};
};
inline std::vector<Point> Points(const std::vector<DeviceCall>& calls, UnplugPlan::Count count) {
    std::vector<Point> points;
    std::size_t i = 0;
    auto indexOf = [&](const DeviceCall& call) {
        return count == UnplugPlan::Count::Changes ? call.change : call.number;
    };
    while (i < calls.size()) {
        const DeviceCall& call = calls[i];
        if (indexOf(call) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (call.call == "write" || call.call == "read") {
            while (end < calls.size() && calls[end].call == call.call &&
                   calls[end].path == call.path) {
                ++end;
            }
        }
        // The middle of a run of reads too: a copy-back's target grows between them. Writes are
        // alike but for the first (the file begun) and the last (written, not yet flushed).
        std::set<std::size_t> picks = {i, end - 1};
        if (call.call == "read") {
            picks.insert(i + (end - i) / 2);
        }
        for (std::size_t pick : picks) {
            std::string what = "call " + std::to_string(indexOf(calls[pick])) + ", " +
                               calls[pick].call + " " + calls[pick].path;
            if (end - i > 1) {
                what +=
                    " (" + std::to_string(pick - i + 1) + " of " + std::to_string(end - i) + ")";
            }
            std::string moving;
            std::size_t before = pick;
            while (before > 0 && calls[before - 1].change == 0) {
                --before;
            }
            if (calls[pick].call == "fsyncdir" && before > 0 &&
                calls[before - 1].call == "rename") {
                moving = calls[before - 1].path;
            }
            points.push_back({indexOf(calls[pick]), what, call.call == "write", moving});
        }
        i = end;
    }
    points.push_back({0, "just after the end", false});
    return points;
}

class UnplugSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        device_ = UnplugDevice::Make(why);
        if (!device_) {
            missing_ = why;
            return;
        }
        ASSERT_TRUE(device_->Unmount(why)) << why;  // each run mounts it with its own plan
        fs::create_directory(sources_ / "earlier");
        fs::create_directories(sources_ / "new" / "chain");
        fs::create_directory(sources_ / "other");
        WritePatternFile(Source(Src::Earlier), 2 * MiB + 11, 1);
        WritePatternFile(Source(Src::New), 3 * MiB + 5, 2);  // 25 blocks
        WritePatternFile(Source(Src::Other), MiB + 3, 3);
        WritePatternFile(Source(Src::SecondOther), MiB + 7, 4);
        // The earlier chain as one file: two parts of zeros, then the last part's text.
        MakeSparseFile(Source(Src::EarlierChain), 2 * store::PartSize);
        std::ofstream(Source(Src::EarlierChain), std::ios::binary | std::ios::app) << kChainTail;
        // A new chain of two files: a full part with a mark at each end, and 12345 bytes.
        MakeSparseFile(Source(Src::NewChain), store::PartSize + 12345);
        MarkByte(Source(Src::NewChain), 0, 'n');
        MarkByte(Source(Src::NewChain), store::PartSize - 1, 'e');
        MarkByte(Source(Src::NewChain), store::PartSize + 12344, 'w');
    }

    // Skips (or fails under CI=true) without the device.
    bool Usable() {
        if (device_) {
            return true;
        }
        if (FixturesRequired()) {
            ADD_FAILURE() << "an unplug device is required under CI=true: " << missing_;
        } else {
            std::printf("skipped: %s\n", missing_.c_str());
        }
        return false;
    }

    fs::path Source(Src src) const {
        switch (src) {
            case Src::Earlier:
                return sources_ / "earlier" / "m.iso";
            case Src::New:
                return sources_ / "new" / "m.iso";
            case Src::EarlierChain:
                return sources_ / "earlier" / "chain.iso";
            case Src::NewChain:
                return sources_ / "new" / "chain" / "m.iso";
            case Src::Other:
                return sources_ / "other" / "a.iso";
            case Src::SecondOther:
                return sources_ / "other" / "b.iso";
        }
        return {};
    }
    static const char* SourceName(Src src) {
        switch (src) {
            case Src::Earlier:
                return "the earlier image";
            case Src::New:
                return "the new image";
            case Src::EarlierChain:
                return "the earlier chain";
            case Src::NewChain:
                return "the new chain";
            case Src::Other:
                return "a.iso";
            case Src::SecondOther:
                return "b.iso";
        }
        return "?";
    }

    fs::path Store() const { return device_->backing() / "_iso"; }

    // Stores an image in the backing folder as a put would have left it, without the program.
    void Stored(const std::string& name, Src src) {
        fs::create_directories(Store());
        if (src == Src::EarlierChain) {
            std::string stem = name.substr(0, name.size() - 1);
            MakeSparseFile(Store() / name, store::PartSize);
            MakeSparseFile(Store() / (stem + "1"), store::PartSize);
            WriteText(Store() / (stem + "2"), kChainTail);
            return;
        }
        fs::copy_file(Source(src), Store() / name);
    }

    // Runs a command on the mounted device, unplugged as the plan says, for a setup; the device
    // is unmounted after.
    void Prepare(const std::vector<std::string>& args, const UnplugPlan& plan) {
        std::string why;
        ASSERT_TRUE(device_->Mount(plan, why)) << why;
        RunCli(Expand(args));
        ASSERT_TRUE(device_->Unmount(why)) << why;
    }

    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        for (const auto& arg : args) {
            expanded.push_back(arg == "DEVICE"   ? device_->root().string()
                               : arg == "TARGET" ? target_.path().string()
                                                 : arg);
        }
        return expanded;
    }

    // Device paths and temporary names made readable and alike from run to run.
    std::string Plain(const std::string& text) const {
        std::string plain = text;
        for (const auto& [path, word] :
             {std::pair{device_->root().string(), std::string("DEVICE")},
              std::pair{target_.path().string(), std::string("TARGET")},
              std::pair{sources_.path().string(), std::string("SOURCES")}}) {
            for (auto at = plain.find(path); at != std::string::npos; at = plain.find(path)) {
                plain.replace(at, path.size(), word);
            }
        }
        plain = std::regex_replace(plain, std::regex("\\.~[0-9A-Za-z_-]+"), ".~TEMP");
        plain = std::regex_replace(plain, std::regex("\\n$"), "");
        return std::regex_replace(plain, std::regex("\\n"), " | ");
    }

    // What the replugged device holds: the images `list --json` gives, and whose bytes each
    // complete one holds. Reads the backing folder: the device must be unmounted.
    struct Held {
        std::optional<Src> source;  // for a complete image; nothing when it holds no known bytes
        std::string status;         // "complete", …, or "" when not listed
    };
    // `recovered`: after `check --fix`, when every image stored before must be whole again
    // unless the command deleted it or completed its replacement; before it, a run cut short may
    // legitimately hold one away.
    // `unwhole`: stems of images that may no longer be whole after the repair, for what a pull
    // that kept the entries of one folder alone did to a move between two folders. On FAT the two
    // entries of a move are written apart: a move whose source folder was written back without
    // its destination leaves the file in neither, and no program can bring it back; one whose
    // destination was written back alone leaves the file in both, two entries that share one
    // copy of its data, which removing either would free. Such an image must still never be
    // listed complete with bytes other than its own (see WrongBytes).
    std::map<std::string, Held> Holding(const Json& listing, const Scenario& scenario,
                                        const std::string& where, bool recovered,
                                        std::vector<Finding>& findings,
                                        const std::set<std::string>& unwhole = {}) {
        std::map<std::string, Held> held;
        for (const auto& image : listing) {
            std::string name = image["name"];
            Held& h = held[name];
            h.status = image["status"];
            if (h.status != "complete") {
                continue;
            }
            // The chain in its own order, whatever the order of the folder's entries.
            std::vector<fs::path> files;
            for (const std::string& file :
                 store::ChainNames(name, static_cast<int>(image["files"].size()))) {
                files.push_back(Store() / file);
            }
            std::vector<Src> candidates = {Src::Earlier,  Src::New,   Src::EarlierChain,
                                           Src::NewChain, Src::Other, Src::SecondOther};
            for (Src src : candidates) {
                if (SameBytes(files, Source(src))) {
                    h.source = src;
                    break;
                }
            }
            auto expected = std::find_if(scenario.images.begin(), scenario.images.end(),
                                         [&](const Image& i) { return i.name == name; });
            bool allowed = h.source && expected != scenario.images.end() &&
                           std::count(expected->may.begin(), expected->may.end(), *h.source) > 0;
            if (!allowed) {
                findings.push_back({Fault::WrongBytes, where,
                                    name + " is listed complete with " +
                                        (h.source ? SourceName(*h.source) : "no source's bytes")});
            }
        }
        for (const auto& image : scenario.images) {
            auto found = held.find(image.name);
            bool whole = found != held.end() && found->second.status == "complete";
            const bool mayBeLost = unwhole.contains(store::FileStem(image.name));
            if (recovered && !whole && !image.mayGo && !mayBeLost) {
                findings.push_back(
                    {Fault::EarlierLost, where,
                     image.name + " is " + (found == held.end() ? "gone" : found->second.status)});
            }
        }
        return held;
    }

    // The store's files that a sort's temporary folder holds under the same name, as
    // "folder/name". Reads the backing folder: the device must be unmounted.
    std::vector<std::string> InBothFolders() const {
        std::vector<std::string> both;
        std::error_code ec;
        for (const auto& folder : fs::directory_iterator(Store(), ec)) {
            const std::string folderName = folder.path().filename().string();
            if (!folder.is_directory() || !store::IsSortFolderName(folderName)) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(folder.path(), ec)) {
                const std::string name = entry.path().filename().string();
                if (fs::exists(Store() / name)) {
                    both.push_back(folderName + "/" + name);
                }
            }
        }
        return both;
    }

    Json List(std::vector<Finding>& findings, const std::string& where) {
        auto run = RunCli({"list", device_->root().string(), "--json"});
        if (run.exitCode != 0) {
            findings.push_back({Fault::NotClean, where, "list failed: " + Plain(run.err)});
            return Json::array();
        }
        return Json::parse(run.out);
    }

    static bool CopiesBack(const Scenario& scenario) {
        return scenario.family == "get" || scenario.family == "window <<<";
    }

    // For an operation run in the test's process: a fault it saw, given the point's place once
    // the point is over.
    void Note(Fault fault, const std::string& detail) { noted_.emplace_back(fault, detail); }

    // Runs the scenario's command at one point and checks what it said and what it left.
    void RunPoint(const Scenario& scenario, const Point& point, const KeepChoice& keep,
                  std::vector<Finding>& findings) {
        const long at = point.at;
        const std::string& what = point.what;
        // A move under way whose one folder alone was written back may have lost its file.
        std::set<std::string> unwhole;
        if (!keep.folder.empty() && !point.moving.empty()) {
            unwhole.insert(store::FileStem(fs::path(point.moving).filename().string()));
        }
        std::string where = scenario.label + " | unplugged at " + what + " | keep " + keep.Name();
        std::string why;
        fs::remove_all(target_.path());
        fs::create_directory(target_.path());
        ASSERT_TRUE(device_->Reset(why)) << why;
        ASSERT_NO_FATAL_FAILURE(scenario.setup());
        ASSERT_TRUE(device_->Mount({.at = at,
                                    .count = scenario.count,
                                    .keep = keep.keep,
                                    .keepFolder = keep.folder,
                                    .vanish = keep.vanish},
                                   why))
            << why;

        CliRun run;
        Clock::time_point ended;
        if (scenario.operation) {
            noted_.clear();
            run = scenario.operation();
            ended = Clock::now();
            if (at != 0) {
                for (const auto& [fault, detail] : noted_) {
                    findings.push_back({fault, where, detail});
                }
            }
        } else {
            CliProcess command(Expand(scenario.args));
            const bool exited = command.ExitsWithin(kHung);
            ended = Clock::now();
            if (!exited) {
                findings.push_back({Fault::Slow, where, "hung, killed"});
                command.Kill();
            }
            run = command.Wait();
        }
        if (at == 0) {
            ASSERT_TRUE(device_->Unplug(why)) << why;
        }
        auto unplugged = device_->UnpluggedAt();
        ASSERT_TRUE(device_->Unmount(why)) << why;
        // What the command wrote once the mount had gone landed on the PC's own disk.
        if (!fs::is_empty(device_->root())) {
            std::string names;
            for (const auto& entry : fs::recursive_directory_iterator(device_->root())) {
                names += " " + fs::relative(entry.path(), device_->root()).string();
            }
            findings.push_back({Fault::WroteToThePc, where, "the empty mount point holds" + names});
            for (const auto& entry : fs::directory_iterator(device_->root())) {
                fs::remove_all(entry.path());
            }
        }
        if (!unplugged) {
            // The command ended before it reached the point: it did less than in its dry run.
            std::printf("  %s: the command ended before the point (exit %d): %s\n", where.c_str(),
                        run.exitCode, Plain(run.err).c_str());
            return;
        }
        std::string said = "exit " + std::to_string(run.exitCode) + ": " + Plain(run.out + run.err);
        if (at != 0) {
            if (ended - *unplugged > kPromptly) {
                findings.push_back({Fault::Slow, where,
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       ended - *unplugged)
                                                       .count()) +
                                        " s after the unplug"});
            }
            if (!Contains(LowerAZ(run.out + run.err), kRemovedWords)) {
                findings.push_back({Fault::WrongMessage, where, said});
            }
        }

        // The replug.
        ASSERT_TRUE(device_->Mount({}, why)) << why;
        Json listing = List(findings, where);
        auto check = RunCli({"check", device_->root().string()});
        ASSERT_TRUE(device_->Unmount(why)) << why;
        // Files that moves written back into one folder alone left in both folders, as
        // "folder/name": the repair must name each, and keeps both entries.
        std::vector<std::string> inBoth;
        if (!keep.folder.empty()) {
            inBoth = InBothFolders();
            for (const auto& entry : inBoth) {
                unwhole.insert(store::FileStem(fs::path(entry).filename().string()));
            }
        }
        auto held = Holding(listing, scenario, where + " | after the replug", false, findings);
        if (run.exitCode == 0) {
            for (const auto& image : scenario.images) {
                auto found = held.find(image.name);
                bool holds = image.success
                                 ? found != held.end() && found->second.source == image.success
                                 : found == held.end();
                if (!holds) {
                    findings.push_back(
                        {Fault::FalseSuccess, where,
                         said + " | but " + image.name + " " +
                             (found == held.end() ? std::string("is gone")
                                                  : "is " + found->second.status +
                                                        (found->second.source
                                                             ? std::string(" with ") +
                                                                   SourceName(*found->second.source)
                                                             : std::string()))});
                }
            }
            if (CopiesBack(scenario) && !SameBytes({target_ / "m.iso"}, Source(Src::Earlier))) {
                findings.push_back(
                    {Fault::FalseSuccess, where, said + " | but the copy is not whole"});
            }
        } else if (CopiesBack(scenario) && !fs::is_empty(target_.path())) {
            findings.push_back({Fault::TargetLeftover, where,
                                said + " | left " +
                                    fs::begin(fs::directory_iterator(target_.path()))
                                        ->path()
                                        .filename()
                                        .string()});
        }

        ASSERT_TRUE(device_->Mount({}, why)) << why;
        auto fix = RunCli({"check", device_->root().string(), "--fix"});
        auto after = RunCli({"check", device_->root().string()});
        Json fixed = List(findings, where);
        ASSERT_TRUE(device_->Unmount(why)) << why;
        const bool namesEach = std::all_of(inBoth.begin(), inBoth.end(), [&](const auto& entry) {
            return Contains(fix.out + fix.err, entry) && Contains(after.out + after.err, entry);
        });
        const bool bothKept = !inBoth.empty() && namesEach;
        // On FAT the two entries share one copy of the data: removing either frees it.
        for (const auto& entry : inBoth) {
            const std::string name = fs::path(entry).filename().string();
            if (!fs::exists(Store() / entry) || !fs::exists(Store() / name)) {
                findings.push_back({Fault::FixFailed, where,
                                    "check --fix removed an entry of " + entry +
                                        ", a file in two folders: " + Plain(fix.out + fix.err)});
            }
        }
        if (!inBoth.empty() && !namesEach) {
            findings.push_back({Fault::NotClean, where,
                                "a file left in two folders is not named: check --fix said: " +
                                    Plain(fix.out + fix.err)});
        }
        if (fix.exitCode != 0 && !bothKept) {
            findings.push_back({Fault::FixFailed, where,
                                "check said: " + Plain(check.out) + " | check --fix: exit " +
                                    std::to_string(fix.exitCode) + ": " +
                                    Plain(fix.out + fix.err)});
        }
        if (after.exitCode != 0 && !bothKept) {
            findings.push_back({Fault::NotClean, where,
                                "check --fix said: " + Plain(fix.out) + " | check then: exit " +
                                    std::to_string(after.exitCode) + ": " +
                                    Plain(after.out + after.err)});
        }
        auto heldAfterFix =
            Holding(fixed, scenario, where + " | after check --fix", true, findings, unwhole);
        // A failure whose message said that check --fix would complete the image may be; any
        // other stays failed.
        if ((scenario.family == "put" || scenario.family == "window >>>") && run.exitCode != 0 &&
            !Contains(run.err, "check --fix` or the next transfer of it") &&
            !Contains(run.err, "the repair or the next transfer of it completes")) {
            auto before = held.find("m.iso");
            auto now = heldAfterFix.find("m.iso");
            bool newBefore =
                before != held.end() && before->second.source &&
                (*before->second.source == Src::New || *before->second.source == Src::NewChain);
            bool newNow = now != heldAfterFix.end() && now->second.source &&
                          (*now->second.source == Src::New || *now->second.source == Src::NewChain);
            if (newNow && !newBefore) {
                findings.push_back({Fault::FixCompletedFailure, where,
                                    said + " | check --fix said: " + Plain(fix.out)});
            }
        }
    }

    // Sweeps every scenario of a family and reports what it found.
    void Sweep(const std::vector<Scenario>& scenarios) {
        for (const auto& scenario : scenarios) {
            SCOPED_TRACE(scenario.label);
            auto started = Clock::now();
            // The dry run: the command runs whole, and its calls give the points.
            std::string why;
            ASSERT_TRUE(device_->Reset(why)) << why;
            fs::remove_all(target_.path());
            fs::create_directory(target_.path());
            ASSERT_NO_FATAL_FAILURE(scenario.setup());
            ASSERT_TRUE(device_->Mount({}, why)) << why;
            auto dry = scenario.operation ? scenario.operation() : RunCli(Expand(scenario.args));
            auto calls = device_->Calls();
            ASSERT_TRUE(device_->Unmount(why)) << why;
            ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
            auto points = Points(calls, scenario.count);
            ASSERT_GT(points.size(), 1u) << "the command made no call on the device";

            std::vector<Finding> findings;
            for (const auto& point : points) {
                for (const KeepChoice& keep : scenario.keeps) {
                    // After the end nothing should be pending: one way is enough. In the middle
                    // of writing a file, only its data is pending beyond the earlier points.
                    bool all = keep.keep == Keep::All && keep.folder.empty();
                    if ((point.at == 0 || point.write) && !keep.Nothing() &&
                        (point.at == 0 || !all || !scenario.writesKeepAll)) {
                        continue;
                    }
                    ASSERT_NO_FATAL_FAILURE(RunPoint(scenario, point, keep, findings));
                }
            }
            auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
            Report(scenario, points.size(), seconds, findings);
        }
    }

    // The number of the first change a command makes whose call and path match, in a run on the
    // device as the setup leaves it; 0 when there is none.
    long FirstChange(const std::function<void()>& setup, const std::vector<std::string>& args,
                     const std::string& call, const std::string& pathPart) {
        std::string why;
        EXPECT_TRUE(device_->Reset(why)) << why;
        setup();
        EXPECT_TRUE(device_->Mount({}, why)) << why;
        RunCli(Expand(args));
        auto calls = device_->Calls();
        EXPECT_TRUE(device_->Unmount(why)) << why;
        for (const auto& c : calls) {
            if (c.change > 0 && c.call == call && Contains(c.path, pathPart)) {
                return c.change;
            }
        }
        ADD_FAILURE() << "no " << call << " of a path with " << pathPart;
        return 0;
    }

    void Report(const Scenario& scenario, std::size_t points, double seconds,
                const std::vector<Finding>& findings) {
        std::printf("%s: %zu points (%s), %.1f s\n", scenario.label.c_str(), points,
                    scenario.count == UnplugPlan::Count::Changes ? "changes" : "calls", seconds);
        // Each fault once per distinct detail, with the number of points that showed it.
        std::map<std::pair<Fault, std::string>, std::vector<std::string>> grouped;
        for (const auto& finding : findings) {
            std::string detail = finding.detail;
            grouped[{finding.fault, detail}].push_back(finding.where);
        }
        for (const auto& [key, wheres] : grouped) {
            const auto& [fault, detail] = key;
            // The points without the scenario's label: "call 5, rename /_iso/m.iso | keep all".
            std::string pointList;
            for (const auto& where : wheres) {
                std::string point = where.substr(where.find(" | ") + 3);
                if (point.starts_with("unplugged at ")) {
                    point = point.substr(std::strlen("unplugged at "));
                }
                pointList += (pointList.empty() ? "" : "; ") + point;
            }
            std::string text =
                std::string("FAULT [") + (IsMessageFault(fault) ? "message" : "data") + ", " +
                FaultName(fault) + "] " + scenario.label + ": " + detail + "\n      at " +
                std::to_string(wheres.size()) + " point(s): " + pointList;
            std::printf("  %s\n", text.c_str());
            ADD_FAILURE() << text;
        }
        std::fflush(stdout);
    }

    static constexpr const char* kChainTail = "the last part of the earlier image";

    std::unique_ptr<UnplugDevice> device_;
    std::string missing_;
    std::vector<std::pair<Fault, std::string>> noted_;
    TempDir sources_;
    TempDir target_;
};

// The bystander beside every scenario: an image the command must leave alone.
inline Image Bystander() {
    return {"a.iso", {Src::Other}, false, Src::Other};
}

}  // namespace tessaly::test::unplug
