#pragma once

#include <vector>

#include "platform/result.h"
#include "store/image_status.h"
#include "store/library.h"
#include "store/store_reading.h"

namespace tessaly::store {
class Store;
}

namespace tessaly::app {

// What the library tree shows of a store, read from the device in one go: the images in
// directory order with their statuses, and what interrupted runs left. Reading touches every
// file of the store, so after a long operation it is done on that operation's worker.
using LibraryRead = store::StoreReading;

LibraryRead ReadLibrary(const store::Store& store);

}  // namespace tessaly::app
