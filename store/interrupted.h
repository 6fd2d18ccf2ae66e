#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"
#include "store/naming.h"

// Transfers cut short by a kill, an unplug or an I/O error that left what they flushed on the
// device with a record of it, so that the next transfer of the same source continues them (see
// WriteImage and resume_record.h): what they hold, and what a transfer of a source would make of
// one.
namespace tessaly::store {

struct InterruptedRun {
    std::string image;   // the image it was storing
    std::string record;  // the record's entry in the store
    std::uint32_t run = 0;
    std::uint64_t imageSize = 0;
    int fileCount = 0;               // stored files of the whole image
    int wholeFiles = 0;              // stored files the record calls whole
    std::uint64_t keptBytes = 0;     // of the image, from its start, flushed and recorded
    std::uint64_t roomTaken = 0;     // bytes of the run's files in the store
    std::vector<std::string> files;  // its entries: the record and its stored files
};

// The interrupted runs among the store's entries, in the order of their images' names. A record
// that is not one of ours (see ReadResumeRecord), or of parts of another size than partSize (0:
// of any size), is left out: its run's files are leftovers.
std::vector<InterruptedRun> InterruptedRuns(const std::filesystem::path& storeFolder,
                                            const std::vector<platform::FolderEntry>& entries,
                                            std::uint64_t partSize = PartSize);

// What a transfer of the source under the image name would find.
struct ResumeOffer {
    enum class Kind {
        None,         // no interrupted run of the image
        Continue,     // one of this very source: the transfer goes on from it
        OtherSource,  // one of another file, or of this one before it changed
    };
    Kind kind = Kind::None;
    InterruptedRun run;
};

// Reads the store and the source's ends; an error when either cannot be read.
Result<ResumeOffer> OfferedResume(const std::filesystem::path& storeFolder,
                                  const std::filesystem::path& source, const std::string& imageName,
                                  std::uint64_t partSize = PartSize);

}  // namespace tessaly::store
