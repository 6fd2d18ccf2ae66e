#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "cli/output.h"
#include "store/listing.h"
#include "store/store.h"

// Turning the image names given on the command line into entries of the store.
namespace tessaly::cli {

// Ok when every name is a plain file name (no folder part); otherwise Usage with a message.
ExitCode RequirePlainNames(Output& out, const std::vector<std::string>& names);

// Says that the store has no image of this name, and why that may be only for now; gives Failed.
ExitCode NoSuchImage(Output& out, const store::Store& store, const std::string& name);

// The store's listing, or Failed with a message when the folder cannot be read.
ExitCode ListImages(Output& out, const store::Store& store,
                    std::vector<store::StoredImage>& images);

// The names without repeats, in their first order.
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& names);

}  // namespace tessaly::cli
