/*
 * Judges each line of a parsed checksum list against the images of one store. The folder is listed
 * once into a map from name key to stored name; each entry is then looked up there, hashed if an
 * image is found, shown to the observer and added to the result. The stop flag is tested before
 * each entry and also handed to the hashing, and a stop returns the verdicts gathered so far, with
 * none for the entry in hand.
 */
#include "store/checksum_check.h"

#include <unordered_map>

#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"

namespace tessaly::store {

ChecksumCheck CheckAgainstList(const std::filesystem::path& storeFolder, const ChecksumList& list,
                               DigestAlgorithm algorithm, const std::atomic<bool>* stop,
                               ChecksumCheckObserver& observer, std::uint64_t partSize) {
    ChecksumCheck check;
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    auto listed = ListStore(storeFolder, ignoreCase);
    if (!listed) {
        check.error = listed.error();
        return check;
    }
    // The stored name of each image by its key; the first in folder order where the store holds
    // two names of one key.
    std::unordered_map<std::string, std::string> storedName;
    for (const StoredImage& image : listed.value()) {
        storedName.try_emplace(NameKey(image.name, ignoreCase), image.name);
    }
    for (const ChecksumEntry& entry : list.entries) {
        if (stop != nullptr && stop->load()) {
            check.stopped = true;
            return check;
        }
        ImageVerdict verdict;
        verdict.name = entry.name;
        verdict.line = entry.line;
        const std::string named(ChecksumFileName(entry.name));
        // Looked up even for an empty name; the result counts only once the branches below have
        // ruled out names that cannot be an image's.
        const auto stored = storedName.find(NameKey(named, ignoreCase));
        if (entry.name.empty()) {
            verdict.verdict = Verdict::NoName;
        } else if (named.empty()) {
            verdict.verdict = Verdict::NotOnDevice;  // a file of another folder
        } else if (!IsImageFileName(named)) {
            verdict.image = named;
            verdict.verdict = Verdict::OtherFile;
        } else if (stored == storedName.end()) {
            verdict.image = named;
            verdict.verdict = Verdict::NotOnDevice;
        } else {
            // The stored spelling, not the line's, is read and reported: where case is ignored, a
            // line for MOVIE.ISO can stand for movie.iso.
            verdict.image = stored->second;
            observer.ImageBegun(verdict.image);
            HashResult hashed =
                HashImage(storeFolder, verdict.image, algorithm, stop, observer, partSize);
            switch (hashed.outcome) {
                case HashOutcome::Done:
                    // Compared exactly, letter case included; ParseChecksums has already lowered
                    // the line's digits.
                    verdict.verdict = hashed.hex == entry.hex ? Verdict::Ok : Verdict::Failed;
                    break;
                case HashOutcome::Stopped:
                    check.stopped = true;
                    return check;
                case HashOutcome::Incomplete:
                    // Listed a moment ago and gone now: deleted meanwhile, not on the device.
                    verdict.verdict = hashed.notInStore ? Verdict::NotOnDevice : Verdict::Unchecked;
                    // Set for NotOnDevice here too, so tell the cases apart by the verdict and not
                    // by the presence of an error.
                    verdict.error = hashed.error;
                    break;
                case HashOutcome::Failed:
                    verdict.verdict = Verdict::Unchecked;
                    verdict.error = hashed.error;
                    break;
            }
        }
        observer.Judged(verdict);
        check.verdicts.push_back(std::move(verdict));
    }
    return check;
}

}  // namespace tessaly::store
