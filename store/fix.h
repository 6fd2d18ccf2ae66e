#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

// What `check --fix` mends in the store.
namespace tessaly::store {

// One repair that FixStore made or could not make.
struct Repair {
    std::string file;  // the store entry concerned
    bool done = false;
    std::string text;  // what was done, or why not
};

// Repairs what is safe to repair without deleting image data: moves back what an interrupted sort
// left in its temporary folders (removing what is left of a chain that the sort's record shows
// cut, which no device can read whole), completes transfers killed while their files were put in
// place, removes the temporary and lock files of killed transfers (never those of a transfer
// running now), and then removes part files whose image file is gone, which no device reads (a
// deletion or transfer cut short leaves them; never while a sort's folder or a transfer's files of
// their name are left). A stop request is seen between files: what is not mended yet stays for the
// next fix, and the caller tells by its stop flag that the fix did not end.
//
// Interrupted transfers kept for the next transfer of their source to go on from (see
// InterruptedRuns) stay, unless discardInterrupted asks for them to go too.
std::vector<Repair> FixStore(const std::filesystem::path& storeFolder,
                             const std::atomic<bool>* stop = nullptr,
                             bool discardInterrupted = false);

}  // namespace tessaly::store
