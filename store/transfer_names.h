#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The names a transfer uses in the store while it runs: the lock that keeps one writer per image
// name, and the temporary files that hold the image until it is complete. None of them is an
// image file name or a part file name (they begin with ".~" and have no other dot), so no listing
// takes them for an image or a part.
namespace tessaly::store {

// Images whose chains can share a file name share a key: every name of a chain is the own name
// without its last character followed by one more character. Letter case of A to Z is ignored, as
// FAT ignores it. Six characters, whatever the length of the name.
std::string ChainKey(std::string_view imageName);

// The lock file of a key: ".~lock-<key>".
std::string LockFileName(std::string_view key);

// The lock file that a sort of the store holds while it moves files, so that a second sort, or
// the recovery of an interrupted one, never moves the files of a sort that is running. Its name
// is no transfer's: it has no key.
inline constexpr std::string_view SortLockName = ".~lock-sort";

// The temporary file of the stored file at position 1..24 of one run, for the chain name it will
// be renamed to: ".~", the position, the run and the key, then "~" up to the end of the
// 13-character group that holds the chain name's length (at most 255). FAT keeps a long name in
// entries of 13 characters each, so the renamed file takes the entries its temporary name had and
// the chain keeps the order in which its temporary files were made: the image, then its parts.
std::string TempFileName(std::string_view key, std::uint32_t run, int position,
                         std::string_view chainName);

// The temporary file a run makes and removes at once to ask the volume whether it takes the
// image's name: ".~", ProbePosition, the run and the key, then the stem of the image's name, every
// character kept (its extension ".iso" holds nothing a volume refuses), then ".~". It is no image
// or part name, and ParseTransferFileName reads it as a temporary file only when the key is that
// of its stem. Nothing for an empty stem, a name that is no plain store name (IsPlainStoreName),
// or when the name would be longer than 255 bytes.
std::optional<std::string> NameProbeFileName(std::string_view key, std::uint32_t run,
                                             std::string_view imageName);

// A fresh run number; two runs of one key at the same time get different ones.
std::uint32_t NewRunNumber();

// Temporary files by position: 1 to 24 hold an image's stored files, 0 holds the earlier own file
// while it is moved aside, ProbePosition asks the volume about the image's name
// (NameProbeFileName), and the journal of a run's renames takes the last position. A run that
// failed renames its journal to the position before it while it undoes its steps, so that what
// it told is what a later repair does: finish undoing it, never complete it.
inline constexpr int AsidePosition = 0;
// The record of what a run has put on the device, kept for a later run to continue from (see
// resume_record.h), takes the position before the probe's.
inline constexpr int ResumePosition = 27;
// The probe of a name takes the position before the cut record's.
inline constexpr int ProbePosition = 28;
// An undo that found the earlier image short of files it had keeps a record under the position
// before the undo journal's (see commit.h): the image stays listed as incomplete while it lasts.
inline constexpr int CutPosition = 29;
inline constexpr int UndoPosition = 30;
inline constexpr int JournalPosition = 31;

enum class TransferFileKind { Lock, Temp, Aside, Journal, Undo, Cut, Resume };

// A journal of either kind: the steps of a run, to complete or (Undo) to finish undoing.
inline bool IsJournal(TransferFileKind kind) {
    return kind == TransferFileKind::Journal || kind == TransferFileKind::Undo;
}

struct TransferFile {
    TransferFileKind kind;
    std::string key;
    std::uint32_t run = 0;  // the run whose file it is, as its name holds it; 0 for a lock
    int position = 0;  // the position its name holds (1 to 24 for a stored file's); 0 for a lock
};

// What a store entry is, when it is a lock or temporary file of a transfer.
std::optional<TransferFile> ParseTransferFileName(std::string_view name);

}  // namespace tessaly::store
