/*
 * Holds the column arithmetic for terminal text to tables of worked cases: measuring a string,
 * cutting it to a number of columns and padding it. Wide characters count two columns and broken
 * UTF-8 counts one per byte; the cuts and the padding rest on the same measure.
 */
#include "util/display_width.h"

#include <gtest/gtest.h>

namespace {

using tidelane::util::display_width;
using tidelane::util::first_columns;
using tidelane::util::pad_to_columns;

TEST(DisplayWidth, WideAndFullwidthCharactersTakeTwoColumns) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t columns;
    };
    // The literal with \xff is split in two because a following b would be read as one more hex
    // digit. Its stray byte counts one column, and so does each of the two bytes of the unfinished
    // sequence: 1 + 2 = 3.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "Repo", 4},
        {"Hangul syllables, first and last", "가힣", 4},
        {"Hangul header with a blank", "마지막 Fetch", 12},
        {"Hangul Jamo leading consonants, first and last", "\u1100\u115F", 4},
        {"Hangul Jamo vowels are not wide", "\u1160\u11A8", 2},
        {"compatibility Jamo", "ㄱㅎ", 4},
        {"CJK ideographs", "漢字", 4},
        {"hiragana and katakana", "かカ", 4},
        {"fullwidth forms, first and last", "\uFF01\uFF60", 4},
        {"halfwidth katakana are narrow", "\uFF61\uFF9F", 2},
        {"fullwidth signs", "\uFFE0\uFFE6", 4},
        {"ideographic space", "\u3000", 2},
        {"emoji", "\U0001F600", 2},
        {"plane 2 ideograph", "\U00020000", 2},
        {"Latin with accents", "éclair", 6},
        {"ambiguous width counts one", "±°", 2},
        {"mixed", "mixed한글repo", 13},
        {"a byte that starts no character", "a\xff" "b", 3},
        {"a sequence cut short", "a\xea\xb0", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.columns) << c.what;
}

TEST(DisplayWidth, CutsNeverSplitACharacter) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::string kept;
    };
    // "a가b" cut at 2 gives "a": the wide character would end at column 3, and the cut stops there
    // instead of going on to the narrow b.
    const Case cases[] = {
        {"abcdef", 3, "abc"},        {"가나다", 4, "가나"},     {"가나다", 5, "가나"},
        {"a가b", 2, "a"},            {"a가b", 3, "a가"},        {"가나다", 0, ""},
        {"short", 30, "short"},      {"ＡＢ", 3, "Ａ"},         {"\U0001F600x", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_columns(c.text, c.columns), c.kept) << c.text << " " << c.columns;
}

TEST(DisplayWidth, PadsToColumnsAndLeavesWiderTextAlone) {
    EXPECT_EQ(pad_to_columns("가", 5), "가   ");
    EXPECT_EQ(pad_to_columns("ab", 5), "ab   ");
    EXPECT_EQ(pad_to_columns("가나다", 5), "가나다");
    EXPECT_EQ(pad_to_columns("가나", 4), "가나");
}

}  // namespace
