#include "store/remedy.h"

#include "store/reason.h"

namespace tessaly::store {

Remedy RemedyOf(ErrorKind kind) {
    // A transfer refused for files an interrupted sort left away goes once they are back.
    return kind == Reason::Stranded ? Remedy::SortOrFixMovesThemBack : Remedy::None;
}

}  // namespace tessaly::store
