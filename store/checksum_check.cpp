/*
 * Walks a parsed checksum list in order and judges its entries against the images in a store
 * folder. An entry without a name, or with one that is no image's, is judged without reading
 * anything; the rest go through HashImage and have their digests compared. Each verdict reaches
 * the observer before it joins the result.
 */
#include "store/checksum_check.h"

#include "store/naming.h"

namespace tessaly::store {

ChecksumCheck CheckAgainstList(const std::filesystem::path& storeFolder, const ChecksumList& list,
                               DigestAlgorithm algorithm, const std::atomic<bool>* stop,
                               ChecksumCheckObserver& observer, std::uint64_t partSize) {
    ChecksumCheck check;
    for (const ChecksumEntry& entry : list.entries) {
        if (stop != nullptr && stop->load()) {
            check.stopped = true;
            return check;
        }
        ImageVerdict verdict;
        verdict.name = entry.name;
        verdict.image = std::string(ChecksumFileName(entry.name));
        verdict.line = entry.line;
        if (entry.name.empty()) {
            verdict.verdict = Verdict::NoName;
        } else if (!IsImageFileName(verdict.image)) {
            verdict.verdict = Verdict::OtherFile;
        } else {
            observer.ImageBegun(verdict.image);
            HashResult hashed =
                HashImage(storeFolder, verdict.image, algorithm, stop, observer, partSize);
            switch (hashed.outcome) {
                case HashOutcome::Done:
                    // An exact comparison: ParseChecksums has lowercased the entry's digits, so
                    // the computed hex has to be lowercase too.
                    verdict.verdict = hashed.hex == entry.hex ? Verdict::Ok : Verdict::Failed;
                    break;
                case HashOutcome::Stopped:
                    // The image being read gets no verdict: a stop during the third of five leaves
                    // two.
                    check.stopped = true;
                    return check;
                case HashOutcome::Incomplete:
                    // An image name with no image in the listing is simply not on the device.
                    verdict.verdict = hashed.notInStore ? Verdict::NotOnDevice : Verdict::Unchecked;
                    verdict.error = hashed.error;
                    break;
                case HashOutcome::Failed:
                    verdict.verdict = Verdict::Unchecked;
                    verdict.error = hashed.error;
                    break;
            }
        }
        // Must come before the push, which moves the verdict's strings away.
        observer.Judged(verdict);
        check.verdicts.push_back(std::move(verdict));
    }
    return check;
}

}  // namespace tessaly::store
