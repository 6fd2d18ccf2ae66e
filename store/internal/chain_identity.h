#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

// Whether a file outside the store's view is one of an image's stored files.
namespace tessaly::store {

// The path of the first of the chain's files in the store folder that is the very file with the
// given identity (however it was reached: a link, a bind mount, another spelling of the folder),
// or nothing when none is. Chain files that do not exist are passed over.
std::optional<std::filesystem::path> ChainFileThatIs(const std::filesystem::path& storeFolder,
                                                     const std::vector<std::string>& chain,
                                                     const platform::FileIdentity& identity);

}  // namespace tessaly::store
