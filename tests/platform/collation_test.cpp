/*
 * Sorts one fixed list of names through NameCollator under several locales and compares the whole
 * order with a written-out one. Each sort builds a collator for its locale and hands the sign of
 * Compare to std::sort, so a wrong sign shows as a misplaced name. The second test also asks
 * Compare directly about equal names and names that differ in case alone.
 */
#include "platform/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly::platform {
namespace {

// std::sort keeps no order among ties, so the exact orders expected below can be relied on only if
// Compare returns 0 for no two different names.
std::vector<std::string> Sorted(std::vector<std::string> names, const char* locale) {
    const NameCollator collator(locale);
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return collator.Compare(a, b) < 0;
    });
    return names;
}

const std::vector<std::string> kNames = {"Zebra.iso",   "apple.iso",   "Äpfel.iso", "Éclair.iso",
                                         "eclair.iso",  "Ωmega.iso",   "日本.iso",  "straße.iso",
                                         "strasse.iso", "Strasse.iso", "a.iso",     "A.iso"};

// Code points: every capital before every small letter, everything beyond ASCII after both.
TEST(NameCollatorTest, WithoutALanguageNamesSortByCodePoint) {
    const std::vector<std::string> codePoints = {
        "A.iso",       "Strasse.iso", "Zebra.iso", "a.iso",      "apple.iso", "eclair.iso",
        "strasse.iso", "straße.iso",  "Äpfel.iso", "Éclair.iso", "Ωmega.iso", "日本.iso"};
    EXPECT_EQ(Sorted(kNames, "C"), codePoints);
    EXPECT_EQ(Sorted(kNames, "no_SUCH.LOCALE"), codePoints);  // unknown: code points
}

// A language's own order, case and accents after the letters; only different names tie never.
TEST(NameCollatorTest, ALanguageSortsByItsOwnRules) {
    struct Case {
        const char* locale;
        std::vector<std::string> order;
    };
    // In English Ä sorts as an accented a, so "Äpfel" precedes "apple" at the third letter, f
    // before p; in Swedish it is a letter of its own after z and follows "Zebra".
    const Case cases[] = {
        {"en_US.UTF-8",
         {"a.iso", "A.iso", "Äpfel.iso", "apple.iso", "eclair.iso", "Éclair.iso", "strasse.iso",
          "Strasse.iso", "straße.iso", "Zebra.iso", "Ωmega.iso", "日本.iso"}},
        {"sv_SE.UTF-8",
         {"a.iso", "A.iso", "apple.iso", "eclair.iso", "Éclair.iso", "strasse.iso", "Strasse.iso",
          "straße.iso", "Zebra.iso", "Äpfel.iso", "Ωmega.iso", "日本.iso"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(Sorted(kNames, c.locale), c.order);
        const NameCollator collator(c.locale);
        EXPECT_EQ(collator.Compare("a.iso", "a.iso"), 0);
        EXPECT_LT(collator.Compare("a.iso", "A.iso"), 0);
        EXPECT_GT(collator.Compare("A.iso", "a.iso"), 0);
    }
}

}  // namespace
}  // namespace tessaly::platform
