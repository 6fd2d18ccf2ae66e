#pragma once

#include <string_view>

// The order of names in the user's language.
namespace tessaly::platform {

// Compares UTF-8 names as the user's language orders them, case included: on Linux the collation
// of the locale that the environment names (LC_ALL, LC_COLLATE, LANG), on Windows the user's
// default locale. Where that collation is not available, or it calls two different names equal,
// the order of their code points decides, so every two different names have one order.
class NameCollator {
  public:
    // The user's collation; a locale name (such as "C.UTF-8") picks another, where there is one.
    explicit NameCollator(const char* localeName = "");
    ~NameCollator();
    NameCollator(const NameCollator&) = delete;
    NameCollator& operator=(const NameCollator&) = delete;

    // Negative, zero or positive as a sorts before, with or after b; zero only for equal names.
    int Compare(std::string_view a, std::string_view b) const;

  private:
    void* locale_ = nullptr;  // the system's handle of the collation, when there is one
};

// Code point order of UTF-8 text: the order of its bytes.
inline int CompareCodePoints(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

}  // namespace tessaly::platform
