/*
 * Finds the transfers that can be continued by matching each resume record in the store folder
 * with the temporary files of its run. OfferedResume reads the folder, passes its entries to
 * InterruptedRuns, and compares the source's identity with the one recorded for the first run of
 * the wanted image. Nothing in the store is changed here, and no state is kept between calls.
 */
#include "store/interrupted.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/internal/resume_record.h"
#include "store/transfer_names.h"

namespace tessaly::store {

std::vector<InterruptedRun> InterruptedRuns(const std::filesystem::path& storeFolder,
                                            const std::vector<platform::FolderEntry>& entries,
                                            std::uint64_t partSize) {
    std::vector<InterruptedRun> runs;
    for (const auto& entry : entries) {
        const auto file = ParseTransferFileName(entry.name);
        if (!file || file->kind != TransferFileKind::Resume ||
            entry.kind != platform::EntryKind::File) {
            continue;
        }
        auto record = ReadResumeRecord(platform::JoinPath(storeFolder, entry.name));
        // A part size of 0 turns the size test off. A record without ranges, or one marked as
        // committing, gives no run either.
        if (!record || (partSize != 0 && record.value().partSize != partSize) ||
            record.value().ranges.empty() || record.value().committing) {
            continue;
        }
        InterruptedRun run;
        run.image = record.value().image;
        run.record = entry.name;
        run.run = file->run;
        run.imageSize = record.value().source.size;
        // Counted with the record's own part size, since the caller's may be 0.
        run.fileCount = PartCount(run.imageSize, record.value().partSize);
        const KeptPrefix kept = PrefixOf(record.value());
        run.wholeFiles = kept.wholeFiles;
        run.keptBytes = kept.bytes;
        run.files.push_back(entry.name);
        // Key and run number must both match, so files of another run of the same image are not
        // counted in this one.
        for (const auto& other : entries) {
            const auto part = ParseTransferFileName(other.name);
            if (part && part->kind == TransferFileKind::Temp && part->key == file->key &&
                part->run == file->run && part->position >= 1 && part->position <= MaxStoredFiles) {
                run.files.push_back(other.name);
            }
        }
        for (const auto& name : run.files) {
            // A file that cannot be measured adds nothing, so roomTaken may be too low.
            if (auto size = platform::File::MeasureStored(storeFolder, name)) {
                run.roomTaken += size.value();
            }
        }
        runs.push_back(std::move(run));
    }
    // The run number breaks ties: a/7, b/2, a/3 become a/3, a/7, b/2, and OfferedResume for a then
    // takes run 3.
    std::sort(runs.begin(), runs.end(), [](const InterruptedRun& a, const InterruptedRun& b) {
        return a.image != b.image ? a.image < b.image : a.run < b.run;
    });
    return runs;
}

Result<ResumeOffer> OfferedResume(const std::filesystem::path& storeFolder,
                                  const std::filesystem::path& source, const std::string& imageName,
                                  std::uint64_t partSize) {
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return entries.error();
    }
    ResumeOffer offer;
    for (auto& run : InterruptedRuns(storeFolder, entries.value(), partSize)) {
        if (run.image != imageName) {
            continue;
        }
        // The source is opened only once a run of the image is found; without one the answer is
        // None, even for an unreadable source.
        auto opened = platform::File::OpenRead(source);
        if (!opened) {
            return opened.error();
        }
        auto identity = IdentityOfSource(opened.value());
        if (!identity) {
            return identity.error();
        }
        // Read again because InterruptedRun does not carry the source's identity; a record gone
        // since the first read ends in an error.
        auto record = ReadResumeRecord(platform::JoinPath(storeFolder, run.record));
        if (!record) {
            return record.error();
        }
        offer.kind = identity.value() == record.value().source ? ResumeOffer::Kind::Continue
                                                               : ResumeOffer::Kind::OtherSource;
        offer.run = std::move(run);
        return offer;
    }
    return offer;
}

}  // namespace tessaly::store
