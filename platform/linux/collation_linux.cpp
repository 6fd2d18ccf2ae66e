/*
 * Orders names by a locale's collation rules, with code point order as the fallback when newlocale
 * gave no locale or the locale ranks two names equal; the locale loaded by the constructor serves
 * Compare until the destructor frees it.
 */
#include "platform/collation.h"

#include <locale.h>
#include <string.h>

#include <string>

namespace tessaly::platform {

NameCollator::NameCollator(const char* localeName) {
    locale_t locale = ::newlocale(LC_COLLATE_MASK, localeName, static_cast<locale_t>(nullptr));
    locale_ = locale;
}

NameCollator::~NameCollator() {
    if (locale_ != nullptr) {
        ::freelocale(static_cast<locale_t>(locale_));
    }
}

int NameCollator::Compare(std::string_view a, std::string_view b) const {
    if (locale_ != nullptr) {
        // strcoll_l wants terminated text; names hold no NUL.
        const std::string first(a);
        const std::string second(b);
        const int order =
            ::strcoll_l(first.c_str(), second.c_str(), static_cast<locale_t>(locale_));
        if (order != 0) {
            // Only the sign of strcoll_l's result has a meaning: 7 becomes 1, -7 becomes -1.
            return (order > 0) - (order < 0);
        }
    }
    return CompareCodePoints(a, b);
}

}  // namespace tessaly::platform
