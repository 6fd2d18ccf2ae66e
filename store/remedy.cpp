#include "store/remedy.h"

#include "store/reason.h"

namespace tessaly::store {

Remedy RemedyOf(ErrorKind kind) {
    // A transfer refused for files an interrupted sort left away goes once they are back.
    // One refused for an interrupted run of another source goes once it is started over.
    return kind == Reason::Stranded ? Remedy::SortOrFixMovesThemBack
           : kind == Reason::Resume ? Remedy::RestartOrDiscardRemovesIt
                                    : Remedy::None;
}

}  // namespace tessaly::store
