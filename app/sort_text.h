#pragma once

#include <QString>

#include <cstddef>

#include "platform/result.h"
#include "store/reorder.h"

// The window's words for what its Sort found.
namespace tessaly::app {

// What went wrong in a reorder, for a person; empty when nothing did.
QString SortProblems(const store::ReorderResult& result);

// What bringing back the files of an interrupted sort did, for a person; empty when there was
// nothing to bring back.
QString SortRecoveryText(const store::StrandedRecovery& recovery);

// The store could not be listed, so the sort moved nothing.
QString SortListErrorText(const Error& error);

// A sort that wrote every one of its files in the order the tree shows.
QString SortedText(std::size_t files);

}  // namespace tessaly::app
