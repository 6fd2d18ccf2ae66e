/*
 * Builds the sentences that the sort command prints, leaving the printing and the exit code to
 * RunSort. Each function works from its arguments alone, and paths go through Utf8FromPath before
 * they join a text. The longer messages choose their wording from the fields of a ReorderResult.
 */
#include "cli/sort_words.h"

#include "platform/paths.h"
#include "store/sort.h"

namespace tessaly::cli {

// Returns string literals, so the pointer stays valid for the whole run and nobody frees it.
const char* OrderWord(SortOrder order) {
    switch (order) {
        case SortOrder::Listing:
            return "listing";
        case SortOrder::Ascending:
            return "ascending";
        case SortOrder::Descending:
            return "descending";
    }
    return "listing";
}

std::string MovedBackWords(const std::string& name) {
    return "moved back from an interrupted sort: " + name;
}

std::string LeftByInterruptedSortWords(const Error& failure) {
    return "left by an interrupted sort and not moved back: " + failure.Message();
}

std::string NothingToSortWords(const std::filesystem::path& storeFolder) {
    return "nothing to sort in " + platform::Utf8FromPath(storeFolder);
}

std::string NotMovedOutWords(const Error& failure) {
    return "not moved, it keeps its old place: " + failure.Message();
}

std::string NotMovedBackWords(const Error& failure, const std::filesystem::path& tempFolder) {
    return "not moved back, it stays in " + platform::Utf8FromPath(tempFolder) + ": " +
           failure.Message();
}

// With movedOut 3, total 10 and one entry in notMovedBack, this gives "interrupted: the sort
// stopped after moving 3 of 10 files out; 1 of them are not back in" and the folder. The closing
// "(named above)" holds only if the caller has already printed the notMovedBack failures, as
// RunSort does.
std::string StoppedWords(const store::ReorderResult& result, std::size_t total,
                         const std::filesystem::path& storeFolder) {
    const std::string where = platform::Utf8FromPath(storeFolder);
    const std::string text = "interrupted: the sort stopped after moving " +
                             std::to_string(result.movedOut) + " of " + std::to_string(total) +
                             " files out; ";
    if (result.notMovedBack.empty()) {
        return text + "every file is back in " + where;
    }
    return text + std::to_string(result.notMovedBack.size()) + " of them are not back in " + where +
           " (named above)";
}

std::string StoppedOnceMovedOutWords(const store::ReorderResult& result,
                                     const std::filesystem::path& storeFolder) {
    // The parentheses around the choice are needed: + binds tighter than ?:, so without them the
    // literal plus the bool would become the condition. That is a non-null pointer, and the text
    // would claim every file is back whatever happened.
    return "interrupted once every file had been moved out: " +
           (result.notMovedBack.empty()
                ? "every file is back in " + platform::Utf8FromPath(storeFolder)
                : std::string("the files named above are not back"));
}

std::string OrderNotKeptWords(const store::ReorderResult& result,
                              const std::filesystem::path& storeFolder) {
    const std::string where = platform::Utf8FromPath(storeFolder);
    // Tested before orderKept, because the advice about gaps would mislead on a file system that
    // orders the entries itself. The first match returns, so at most one explanation is given.
    if (result.KeepsNoDirectoryOrder()) {
        return where + ": " + store::NoDirectoryOrderText(result.fileSystem) +
               ": it orders the entries itself, so no order can be written to it; `list` shows "
               "the order it holds";
    }
    if (!result.orderKept) {
        // FAT puts an entry into the first gap that fits its name, so gaps left by deleted or
        // longer names can defeat the new order.
        return where +
               ": the folder did not keep the new order (gaps between its entries); `list` shows "
               "the order it holds now";
    }
    // Empty means there is nothing to tell; RunSort prints the text only when it is not empty.
    return {};
}

// RunSort gives this as a note and leaves the exit code alone, since the sort itself came out
// clean.
std::string TempFolderStaysWords(const std::filesystem::path& tempFolder) {
    return "the empty temporary folder " + platform::Utf8FromPath(tempFolder) +
           " could not be removed";
}

std::string SortedWords(std::size_t files, const std::filesystem::path& storeFolder,
                        SortOrder order) {
    return "sorted " + std::to_string(files) + " files of " + platform::Utf8FromPath(storeFolder) +
           " in " + OrderWord(order) + " order";
}

}  // namespace tessaly::cli
