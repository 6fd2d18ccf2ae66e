/*
 * Compares file identities rather than path text: each name is joined to the store folder and
 * looked up in chain order, the first match ends the search, and an empty chain yields nothing.
 */
#include "store/internal/chain_identity.h"

#include "platform/paths.h"

namespace tessaly::store {

std::optional<std::filesystem::path> ChainFileThatIs(const std::filesystem::path& storeFolder,
                                                     const std::vector<std::string>& chain,
                                                     const platform::FileIdentity& identity) {
    for (const auto& name : chain) {
        auto path = platform::JoinPath(storeFolder, name);
        if (platform::IdentityOf(path) == identity) {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace tessaly::store
