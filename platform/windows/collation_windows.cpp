/*
 * Orders names by a Windows locale and falls back to plain code point order. The constructor
 * settles which applies: locale_ holds a heap string owned by the object, or stays unset for "C"
 * and "POSIX", and Compare tests that pointer on each call.
 */
#include "platform/collation.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace tessaly::platform {

// The locale's name, kept for CompareStringEx; empty means the user's default locale.
NameCollator::NameCollator(const char* localeName) {
    const std::string name = localeName == nullptr ? std::string() : std::string(localeName);
    if (!name.empty() && name != "C" && name != "POSIX") {
        locale_ = new std::wstring(WideFromUtf8(name));
    } else if (name.empty()) {
        locale_ = new std::wstring();
    }
}

NameCollator::~NameCollator() {
    delete static_cast<std::wstring*>(locale_);
}

int NameCollator::Compare(std::string_view a, std::string_view b) const {
    if (locale_ != nullptr) {
        const auto& name = *static_cast<const std::wstring*>(locale_);
        const std::wstring first = WideFromUtf8(a);
        const std::wstring second = WideFromUtf8(b);
        // The lengths are passed explicitly, so neither text has to end at a null.
        const int order =
            ::CompareStringEx(name.empty() ? LOCALE_NAME_USER_DEFAULT : name.c_str(), 0,
                              first.c_str(), static_cast<int>(first.size()), second.c_str(),
                              static_cast<int>(second.size()), nullptr, nullptr, 0);
        if (order == CSTR_LESS_THAN) {
            return -1;
        }
        if (order == CSTR_GREATER_THAN) {
            return 1;
        }
    }
    // Reached without a locale, when the locale finds the names equal, and when CompareStringEx
    // fails with 0.
    return CompareCodePoints(a, b);
}

}  // namespace tessaly::platform
