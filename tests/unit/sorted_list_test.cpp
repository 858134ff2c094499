// The host history's order: without regard to case, letter pairs of the Latin, Greek and
// Cyrillic alphabets folded together, and a new entry after every equal one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/sorted_list.h"

namespace corvane::ui {
namespace {

TEST(SortedListTest, CapitalAndSmallLettersCompareEqual) {
    const std::pair<std::u16string, std::u16string> pairs[] = {
        {u"HOST.EXAMPLE.TEST", u"host.example.test"},
        {u"\u00c9COLE", u"\u00e9cole"},            // Latin-1
        {u"\u0100\u0132\u0139\u0147", u"\u0101\u0133\u013a\u0148"},  // Latin Extended-A, both pairings
        {u"\u014a\u0176\u0179\u017d", u"\u014b\u0177\u017a\u017e"},
        {u"\u0391\u03a9", u"\u03b1\u03c9"},        // Greek
        {u"\u0401\u0410\u042f", u"\u0451\u0430\u044f"},  // Cyrillic
    };
    for (const auto& [capital, small] : pairs) {
        EXPECT_EQ(CompareWithoutCase(capital, small), 0) << std::string(small.begin(), small.end());
    }
    // Not letters of a pair: the multiplication sign and the division sign stay apart, and
    // the dotless i is not the capital I's partner.
    EXPECT_NE(CompareWithoutCase(u"\u00d7", u"\u00f7"), 0);
    EXPECT_NE(CompareWithoutCase(u"I", u"\u0131"), 0);
}

TEST(SortedListTest, OrderIsByCodeUnitThenLength) {
    EXPECT_LT(CompareWithoutCase(u"192.0.2.10", u"192.0.2.9"), 0);
    EXPECT_LT(CompareWithoutCase(u"b", u"B.test"), 0);
    EXPECT_LT(CompareWithoutCase(u"", u"a"), 0);
    EXPECT_GT(CompareWithoutCase(u"Zulu", u"alpha"), 0);
    EXPECT_LT(CompareWithoutCase(u"a-c", u"ab"), 0);
}

TEST(SortedListTest, ANewEntryGoesAfterEveryEntryThatIsNotGreater) {
    std::vector<std::u16string> list;
    for (const char16_t* text : {u"b.test", u"", u"A.test", u"a.test", u"c", u"B.TEST", u""}) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(SortedInsertPosition(list, text)), text);
    }
    const std::vector<std::u16string> expected = {u"", u"", u"A.test", u"a.test", u"b.test", u"B.TEST", u"c"};
    EXPECT_EQ(list, expected);
}

}  // namespace
}  // namespace corvane::ui
