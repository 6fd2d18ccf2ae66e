#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"
#include "store/image_status.h"

// Opening a complete image's stored files for reading, for every reader of the store's images
// (the copy-back, digests).
namespace tessaly::store {

enum class ChainOpenEnd {
    Opened,      // files holds the chain, open, in chain order
    NotInStore,  // the listing has no image of the name
    Incomplete,  // the status rule does not call the image complete (info says why)
    Changed,     // another program changed the chain while it was being opened
    Failed,      // the store or a stored file could not be read (error)
};

struct OpenedChain {
    ChainOpenEnd end = ChainOpenEnd::Failed;
    ImageInfo info;                     // the image as the status rule describes it
    std::vector<platform::File> files;  // with Opened
    std::optional<Error> error;         // with Failed
};

// The status rule decides what the image is made of; only an image it calls complete is opened.
// Every stored file of the chain is opened before the first byte is read, and the chain is
// measured again once they are open: the reader then reads the very files that formed the whole
// chain, even when another program replaces or deletes the image meanwhile, and never a mix of an
// earlier and a later image. Store files are opened as outside input (no links, no pipes).
OpenedChain OpenCompleteChain(const std::filesystem::path& storeFolder, const std::string& image,
                              std::uint64_t partSize);

}  // namespace tessaly::store
