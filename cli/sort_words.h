#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "platform/result.h"
#include "store/reorder.h"

// What `sort` says, one line each: the command decides which lines a sort's outcome calls for
// and where they go (results or errors), these give their words.
namespace tessaly::cli {

// The order as the summary names it: "listing", "ascending", "descending".
const char* OrderWord(SortOrder order);

// A file that an interrupted sort left and this one brought back into the store.
std::string MovedBackWords(const std::string& name);
// One that it could not bring back.
std::string LeftByInterruptedSortWords(const Error& failure);
// The store holds no image.
std::string NothingToSortWords(const std::filesystem::path& storeFolder);
// A file that kept its old place, and one that stays in the sort's temporary folder.
std::string NotMovedOutWords(const Error& failure);
std::string NotMovedBackWords(const Error& failure, const std::filesystem::path& tempFolder);
// A stop while files were being moved out of a store of `total` files: how far the sort got, and
// whether every file is back.
std::string StoppedWords(const store::ReorderResult& result, std::size_t total,
                         const std::filesystem::path& storeFolder);
// A stop that came once every file was out: moving back is never stopped.
std::string StoppedOnceMovedOutWords(const store::ReorderResult& result,
                                     const std::filesystem::path& storeFolder);
// Why the folder does not hold the new order; empty when it does.
std::string OrderNotKeptWords(const store::ReorderResult& result,
                              const std::filesystem::path& storeFolder);
// The sort's empty temporary folder stayed.
std::string TempFolderStaysWords(const std::filesystem::path& tempFolder);
// Every file was written in the order.
std::string SortedWords(std::size_t files, const std::filesystem::path& storeFolder,
                        SortOrder order);

}  // namespace tessaly::cli
