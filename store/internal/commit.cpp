#include "store/internal/commit.h"

#include <algorithm>
#include <system_error>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/internal/chain_plan.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The file operations of a commit, each announced to the hook just before it is taken.
class Stepper {
  public:
    Stepper(const fs::path& folder, const CommitHook& hook) : folder_(folder), hook_(hook) {}

    fs::path At(const std::string& name) const { return platform::JoinPath(folder_, name); }

    Status Reach(CommitStep step) const { return hook_ ? hook_(step) : Status(Ok{}); }

    Status Rename(CommitStep step, const fs::path& from, const fs::path& to) const {
        if (auto go = Reach(step); !go) {
            return go;
        }
        return platform::ReplaceName(from, to);
    }

    Status Remove(CommitStep step, const fs::path& path) const {
        if (auto go = Reach(step); !go) {
            return go;
        }
        return platform::RemoveName(path);
    }

    // A file that is gone already counts as removed; another failure is noted.
    void RemoveOrNote(CommitStep step, const fs::path& path, std::vector<Error>& notRemoved) const {
        auto removed = Remove(step, path);
        if (!removed && removed.error().kind != ErrorKind::NotFound) {
            notRemoved.push_back(removed.error());
        }
    }

    Status Flush(CommitStep step) const {
        if (auto go = Reach(step); !go) {
            return go;
        }
        return platform::SyncFolder(folder_);
    }

  private:
    const fs::path& folder_;
    const CommitHook& hook_;
};

// The first file of the earlier image that is no longer in the store. The journal's count says
// which files the earlier image had when the run began; one that does not tell (written before
// the count was kept) leaves only the stale files it names as known to have been there. A run
// that undoes its steps never replaced or removed one of them (it would have kept its steps to
// be completed instead), so a file that is gone went by another hand.
std::optional<std::string> LostEarlierFile(const Stepper& step, const CommitSteps& steps) {
    if (steps.earlierFiles > 0) {
        const std::vector<std::string> chain = ChainNames(steps.earlierOwn, steps.earlierFiles);
        for (std::size_t p = 1; p < chain.size(); ++p) {
            if (!Exists(step.At(chain[p]))) {
                return chain[p];
            }
        }
        return std::nullopt;
    }
    for (const auto& name : steps.stale) {
        if (!Exists(step.At(name))) {
            return name;
        }
    }
    return std::nullopt;
}

// The earlier own file gets its name back. When the earlier image lost a file meanwhile, a chain
// that ends with a file of exactly the part size would look whole under that name: a record,
// made durable first, keeps it listed as incomplete (see CutRecord), and the file still comes
// back, as it holds what is left of the image. Without the record the file stays aside.
Status PutEarlierOwnBack(const Stepper& step, const CommitSteps& steps,
                         std::optional<std::string>* lostOut = nullptr) {
    if (auto lost = LostEarlierFile(step, steps)) {
        const auto run = ParseTransferFileName(steps.ownTemp);
        if (!run) {
            return MakeError(platform::Utf8FromPath(step.At(steps.aside)),
                             "not a temporary file of a transfer", Reason::Malformed);
        }
        if (auto kept = WriteCutRecord(step.At(CutRecordName(run->key, run->run)),
                                       {steps.earlierOwn, *lost});
            !kept) {
            return kept;
        }
        if (lostOut != nullptr) {
            *lostOut = lost;
        }
    }
    return step.Rename(CommitStep::MoveEarlierOwnBack, step.At(steps.aside),
                       step.At(steps.earlierOwn));
}

// A commit that put its own file in place made every record of an earlier undo about that name
// untrue: the image under it is the new one. Records of other images of the key stay. records:
// the entry names of the key's records, as the store was read under the key's lock.
void ClearCutRecords(const Stepper& step, const fs::path& storeFolder, const CommitSteps& steps,
                     const std::vector<std::string>& records, bool ignoreCase,
                     std::vector<Error>& notRemoved) {
    const auto same = [&](const std::string& a, const std::string& b) {
        return !b.empty() && NameKey(a, ignoreCase) == NameKey(b, ignoreCase);
    };
    bool removedAny = false;
    for (const auto& name : records) {
        const auto record = ReadCutRecord(step.At(name));
        if (!record || (!same(record.value().image, steps.own) &&
                        !same(record.value().image, steps.earlierOwn))) {
            continue;
        }
        if (auto removed = platform::RemoveName(step.At(name));
            !removed && removed.error().kind != ErrorKind::NotFound) {
            notRemoved.push_back(removed.error());
        } else {
            removedAny = removedAny || removed;
        }
    }
    if (removedAny) {
        (void)platform::SyncFolder(storeFolder);
    }
}

// The entry names of the key's records in the store.
std::vector<std::string> CutRecordsOf(const fs::path& storeFolder, std::string_view key) {
    std::vector<std::string> records;
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return records;
    }
    for (const auto& entry : entries.value()) {
        const auto file = ParseTransferFileName(entry.name);
        if (file && file->kind == TransferFileKind::Cut && file->key == key) {
            records.push_back(entry.name);
        }
    }
    return records;
}

}  // namespace

Status ApplyCommit(const fs::path& storeFolder, const CommitSteps& steps, CommitState& state,
                   const CommitHook& hook) {
    const Stepper step(storeFolder, hook);
    const auto at = [&](const std::string& name) { return step.At(name); };
    const bool replacing = !steps.earlierOwn.empty();
    // The new own file takes its name last. When it is not under its temporary name, either every
    // step was taken already, or the new image is gone (a failed run removed its files but could
    // not remove these steps): nothing of the earlier image may go now. Only what a finished
    // commit leaves is cleared, and an earlier own file that lost its place gets it back.
    if (!Exists(at(steps.ownTemp))) {
        if (replacing && Exists(at(steps.aside))) {
            if (Exists(at(steps.own))) {
                if (auto removed = step.Remove(CommitStep::RemoveAside, at(steps.aside));
                    !removed) {
                    state.notRemoved.push_back(removed.error());
                }
            } else if (auto back = PutEarlierOwnBack(step, steps); !back) {
                return back;
            }
        }
        return step.Flush(CommitStep::FlushAfterOwn);
    }
    // The own name appears only with the last step, so while the new own file is still under its
    // temporary name an entry of the own name is the earlier image's.
    if (replacing && Exists(at(steps.ownTemp)) && Exists(at(steps.earlierOwn)) &&
        !Exists(at(steps.aside))) {
        if (auto moved =
                step.Rename(CommitStep::MoveEarlierOwnAside, at(steps.earlierOwn), at(steps.aside));
            !moved) {
            Error error = moved.error();
            error.path = platform::Utf8FromPath(at(steps.earlierOwn));  // the file a person knows
            return error;
        }
        state.asideMoved = true;
    }
    for (const auto& name : steps.stale) {
        auto removed = step.Remove(CommitStep::RemoveStale, at(name));
        if (!removed && removed.error().kind != ErrorKind::NotFound) {
            return removed;
        }
        state.earlierBroken = state.earlierBroken || (removed && replacing);
    }
    if (replacing || !steps.stale.empty()) {
        if (auto synced = step.Flush(CommitStep::FlushBeforeParts); !synced) {
            return synced;
        }
    }
    for (const auto& [temp, name] : steps.parts) {
        if (!Exists(at(temp))) {
            continue;  // renamed by an earlier attempt
        }
        state.earlierBroken = state.earlierBroken || (replacing && Exists(at(name)));
        if (auto renamed = step.Rename(CommitStep::RenamePart, at(temp), at(name)); !renamed) {
            return renamed;
        }
        state.renamed.push_back(name);
    }
    if (!steps.parts.empty()) {
        if (auto synced = step.Flush(CommitStep::FlushAfterParts); !synced) {
            return synced;
        }
    }
    // An earlier own file that can no longer come back goes before the new one is named, so the
    // new own file can take its place in the folder, ahead of its parts.
    if (replacing && state.earlierBroken && Exists(at(steps.aside))) {
        if (auto removed = step.Remove(CommitStep::RemoveBrokenAside, at(steps.aside)); !removed) {
            state.notRemoved.push_back(removed.error());
        }
    }
    if (Exists(at(steps.ownTemp))) {
        if (auto renamed = step.Rename(CommitStep::PlaceOwn, at(steps.ownTemp), at(steps.own));
            !renamed) {
            return renamed;
        }
        state.renamed.push_back(steps.own);
        state.ownPlaced = true;
    }
    if (auto synced = step.Flush(CommitStep::FlushAfterOwn); !synced) {
        return synced;
    }
    if (replacing && Exists(at(steps.aside))) {
        if (auto removed = step.Remove(CommitStep::RemoveAside, at(steps.aside)); !removed) {
            state.notRemoved.push_back(removed.error());
        }
    }
    return Ok{};
}

Status TakeCommit(const fs::path& storeFolder, CommitRun& run, const CommitHook& hook) {
    const Stepper step(storeFolder, hook);
    if (!run.journal.empty()) {
        Status written = step.Reach(CommitStep::WriteJournal);
        if (written) {
            written = WriteJournal(run.journal, run.steps);
        }
        if (!written) {
            // The journal is this run's own file: a person knows the image it was for.
            Error error = written.error();
            if (error.path == platform::Utf8FromPath(run.journal)) {
                error.path = platform::Utf8FromPath(step.At(run.steps.own));
            }
            return error;
        }
        run.journalWritten = true;
    }
    if (auto applied = ApplyCommit(storeFolder, run.steps, run.state, hook); !applied) {
        return applied;
    }
    ClearCutRecords(step, storeFolder, run.steps, run.cutRecords, run.ignoreCase,
                    run.state.notRemoved);
    if (run.journalWritten) {
        if (auto removed = step.Remove(CommitStep::RemoveJournal, run.journal); !removed) {
            run.state.notRemoved.push_back(removed.error());
        }
        (void)platform::SyncFolder(storeFolder);
    }
    return Ok{};
}

// Once the earlier image has lost a file it cannot come back whole: the commit is then left to
// be completed, never undone half-way. Once the new own file has its name (a flush after it
// failed), the new image is whole in the folder where the earlier one was: removing it would
// leave neither, so it stays too.
UndoEnd UndoCommit(const fs::path& storeFolder, CommitRun& run, const std::vector<fs::path>& temps,
                   std::vector<Error>& notRemoved, const CommitHook& hook) {
    const Stepper step(storeFolder, hook);
    const UndoEnd leftToComplete =
        run.state.ownPlaced ? UndoEnd::LeftToConfirm : UndoEnd::LeftToPlace;
    if (run.journalWritten && (run.state.earlierBroken || run.state.ownPlaced)) {
        return leftToComplete;
    }
    // From here the run is undone, as it tells: its journal first takes the name that has a
    // later repair finish undoing it, never complete it. Where even that rename fails (the
    // device went), the run is left whole for a repair to put in place, and says so.
    if (run.journalWritten) {
        if (auto marked = step.Rename(CommitStep::MarkUndo, run.journal, run.undoJournal);
            !marked) {
            notRemoved.push_back(marked.error());
            return leftToComplete;
        }
        run.journal = run.undoJournal;
        (void)platform::SyncFolder(storeFolder);
    }
    if (run.state.asideMoved) {
        if (auto back = PutEarlierOwnBack(step, run.steps); !back) {
            notRemoved.push_back(back.error());
            return UndoEnd::LeftToUndo;
        }
    }
    for (auto it = run.state.renamed.rbegin(); it != run.state.renamed.rend(); ++it) {
        step.RemoveOrNote(CommitStep::RemoveRenamed, step.At(*it), notRemoved);
    }
    // A journal whose writing failed may be there in part or whole: it goes too.
    if (!run.journal.empty()) {
        step.RemoveOrNote(CommitStep::RemoveUndoneJournal, run.journal, notRemoved);
    }
    for (const auto& temp : temps) {
        step.RemoveOrNote(CommitStep::RemoveTemps, temp, notRemoved);
    }
    // What stayed of a marked run is the repair's to remove, as the undo journal tells it.
    return run.journalWritten && !notRemoved.empty() ? UndoEnd::LeftToUndo : UndoEnd::Undone;
}

namespace {

// A failed run undoes its steps with the journal still in place (see the writer's Undo): it moves
// the earlier own file back, then removes the parts it had renamed. Cut short there, a part is
// under neither of its names, and going forward would give a chain with a gap in place of a whole
// earlier image.
bool UndoCutShort(const fs::path& storeFolder, const CommitSteps& steps) {
    const auto at = [&](const std::string& name) { return platform::JoinPath(storeFolder, name); };
    if (!Exists(at(steps.ownTemp))) {
        return false;
    }
    return std::any_of(steps.parts.begin(), steps.parts.end(), [&](const auto& part) {
        return !Exists(at(part.first)) && !Exists(at(part.second));
    });
}

// Undoes the rest: a run that undoes never broke the earlier image (it would have kept its steps
// for completion instead), so parts that left their temporary names took names of their own,
// never one of the earlier image's files. Where the journal tells how many files the earlier
// image had, a chain name among them is the earlier image's and stays; an earlier image that lost
// a file is recorded as incomplete when its own file comes back (see PutEarlierOwnBack).
Status FinishUndo(const fs::path& storeFolder, const CommitSteps& steps,
                  std::optional<std::string>& lost) {
    const CommitHook none;
    const Stepper step(storeFolder, none);
    const auto at = [&](const std::string& name) { return step.At(name); };
    if (!steps.earlierOwn.empty() && Exists(at(steps.aside)) && !Exists(at(steps.earlierOwn))) {
        if (auto back = PutEarlierOwnBack(step, steps, &lost); !back) {
            return back;
        }
    }
    const int count = static_cast<int>(steps.parts.size()) + 1;
    for (std::size_t i = 0; i < steps.parts.size(); ++i) {
        const auto& [temp, name] = steps.parts[i];
        const int position = count - static_cast<int>(i);
        const bool earlierName = position <= steps.earlierFiles;
        if (earlierName && !Exists(at(temp))) {
            continue;  // the earlier image's file: the run never took its name
        }
        const auto& gone = Exists(at(temp)) ? temp : name;
        if (auto removed = platform::RemoveName(at(gone));
            !removed && removed.error().kind != ErrorKind::NotFound) {
            return removed;
        }
    }
    if (auto removed = platform::RemoveName(at(steps.ownTemp));
        !removed && removed.error().kind != ErrorKind::NotFound) {
        return removed;
    }
    return platform::SyncFolder(storeFolder);
}

}  // namespace

std::vector<Completion> CompleteJournals(const fs::path& storeFolder,
                                         const std::vector<std::string>& journals,
                                         bool ignoreCase) {
    std::vector<Completion> completions;
    for (const auto& journal : journals) {
        auto path = platform::JoinPath(storeFolder, journal);
        Completion completion{journal, {}, std::nullopt};
        auto steps = ReadJournal(path, ignoreCase);
        if (!steps) {
            completion.error = steps.error();
            completions.push_back(std::move(completion));
            continue;
        }
        if (steps.value()) {
            completion.image = steps.value()->own;
            // A run that told its failure marked its journal before it began to undo.
            const auto kind = ParseTransferFileName(journal)->kind;
            completion.undone =
                kind == TransferFileKind::Undo || UndoCutShort(storeFolder, *steps.value());
            CommitState state;
            if (auto done = completion.undone
                                ? FinishUndo(storeFolder, *steps.value(), completion.lost)
                                : ApplyCommit(storeFolder, *steps.value(), state);
                !done) {
                completion.error = done.error();
            } else if (!completion.undone && state.ownPlaced) {
                const CommitHook none;
                const auto file = ParseTransferFileName(journal);
                ClearCutRecords(Stepper(storeFolder, none), storeFolder, *steps.value(),
                                CutRecordsOf(storeFolder, file->key), ignoreCase, state.notRemoved);
            }
        }
        if (!completion.error) {
            if (auto removed = platform::RemoveName(path); !removed) {
                completion.error = removed.error();
            } else {
                (void)platform::SyncFolder(storeFolder);
            }
        }
        completions.push_back(std::move(completion));
    }
    return completions;
}

std::vector<Completion> CompleteInterruptedCommits(const fs::path& storeFolder,
                                                   std::string_view key, bool ignoreCase) {
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return {};
    }
    std::vector<std::string> journals;
    for (const auto& entry : entries.value()) {
        auto parsed = ParseTransferFileName(entry.name);
        if (parsed && IsJournal(parsed->kind) && parsed->key == key) {
            journals.push_back(entry.name);
        }
    }
    return CompleteJournals(storeFolder, journals, ignoreCase);
}

}  // namespace tessaly::store
