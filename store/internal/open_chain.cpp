/*
 * Looks an image up, opens its chain's files, then looks it up again and hands the files out only
 * if both views agree. An early return that sets only the error relies on the default end, Failed.
 */
#include "store/internal/open_chain.h"

#include "platform/paths.h"

namespace tessaly::store {

OpenedChain OpenCompleteChain(const std::filesystem::path& storeFolder, const std::string& image,
                              std::uint64_t partSize) {
    OpenedChain opened;
    auto found = FindImage(storeFolder, image, partSize);
    if (!found) {
        opened.error = found.error();
        return opened;
    }
    if (!found.value()) {
        opened.end = ChainOpenEnd::NotInStore;
        return opened;
    }
    opened.info = std::move(*found.value());
    if (opened.info.status != ImageStatus::Complete) {
        opened.end = ChainOpenEnd::Incomplete;
        return opened;
    }
    const auto& chain = opened.info.chain;
    for (const auto& name : chain) {
        auto file = platform::File::OpenStored(platform::JoinPath(storeFolder, name));
        if (!file) {
            // A file deleted since the lookup ends here as Failed, not Changed; the files already
            // opened are dropped, so no partial chain gets out.
            opened.error = file.error();
            opened.files.clear();
            return opened;
        }
        opened.files.push_back(std::move(file.value()));
    }
    auto again = FindImage(storeFolder, image, partSize);
    // A second lookup that fails also counts as a change, and its error is not passed on.
    bool same = again && again.value() && again.value()->status == ImageStatus::Complete &&
                again.value()->chain == chain;
    // A name without a listed size gives nullopt, which equals no measured size, so the check
    // below fails.
    const auto sizeOf = [&](const std::string& name) {
        std::optional<std::uint64_t> size;
        for (const auto& file : opened.info.files) {
            size = file.name == name ? file.size : size;
        }
        return size;
    };
    for (std::size_t i = 0; same && i < opened.files.size(); ++i) {
        auto identity = opened.files[i].Identity();
        auto size = opened.files[i].Size();
        // Comparing identities catches a file replaced by another of the same name and size.
        same = identity && size && sizeOf(chain[i]) == size.value() &&
               platform::IdentityOf(platform::JoinPath(storeFolder, chain[i])) == identity.value();
    }
    if (!same) {
        opened.end = ChainOpenEnd::Changed;
        opened.files.clear();
        return opened;
    }
    opened.end = ChainOpenEnd::Opened;
    return opened;
}

}  // namespace tessaly::store
