/*
 * Checks UTF-8 validation, strict CP949 decoding and replacing UTF-8 decoding against byte
 * sequences with known results. The strict decoder gives nullopt for the whole input on a bad
 * byte, while the replacing one keeps the good text and marks the bad bytes. Several ill-formed
 * sequences stand in both UTF-8 tables, which holds the validator and the replacing decoder to the
 * same idea of what is ill-formed.
 */
#include "platform/text_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tidelane::platform;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

std::string rep(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kFffd;
    return s;
}

TEST(Utf8Validation, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xED\x95\x9C\xEA\xB8\x80", true},      // 한글
        {"\xF0\x9F\x98\x80", true},              // U+1F600
        {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
        {"\xEE\x80\x80", true},                  // U+E000, just past the surrogates
        {"\xC0\xAF", false},                     // overlong '/'
        {"\xE0\x80\xAF", false},                 // overlong three bytes
        {"\xF0\x80\x80\xAF", false},             // overlong four bytes
        {"\xED\xA0\x80", false},                 // surrogate D800
        {"\xF4\x90\x80\x80", false},             // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                         // lone continuation
        {"\xE2\x82", false},                     // cut off
        {"\xC7\xD1\xB1\xDB", false},             // CP949 한글
        {"\xFF", false},
    };
    // PrintToString escapes the raw bytes, so a failing case stays readable in the test log.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Cp949Decoding, DecodesKoreanAndFailsOnAnyBadByte) {
    EXPECT_EQ(decode_cp949("\xC7\xD1\xB1\xDB"), std::optional<std::string>("한글"));
    // Beyond EUC-KR: an extended UHC syllable.
    EXPECT_EQ(decode_cp949("\x8C\x63"), std::optional<std::string>("\xEB\x98\xA0"));
    EXPECT_EQ(decode_cp949("abc \xC7\xD1"), std::optional<std::string>("abc 한"));
    EXPECT_EQ(decode_cp949(""), std::optional<std::string>(""));
    EXPECT_EQ(decode_cp949("\xC7"), std::nullopt);       // cut-off lead byte
    EXPECT_EQ(decode_cp949("ok\xFF"), std::nullopt);     // no such byte
    // The good syllable in front does not count: one bad byte at the end discards the whole
    // result.
    EXPECT_EQ(decode_cp949("\xC7\xD1\x80"), std::nullopt);
}

TEST(Cp949Decoding, LongInputGrowsTheOutput) {
    std::string bytes;
    // 40,000 input bytes become 20,000 syllables of three UTF-8 bytes each, 60,000 in all.
    // Checking the last syllable as well shows that the tail arrived whole.
    for (int i = 0; i < 20000; ++i) bytes += "\xC7\xD1";
    auto text = decode_cp949(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 20000u * 3);
    EXPECT_EQ(text->substr(text->size() - 3), "한");
}

TEST(ReplacingDecoding, OneReplacementPerMaximalInvalidSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A cut-off but so far valid start counts as one unit: E2 82 gives one replacement. In F0 80
    // 80 the second byte cannot follow F0, so each of the three bytes gets its own. In C7 D1 B1
    // DB, C7 lacks a continuation, D1 B1 is a valid character and stays, and DB is cut off at the
    // end.
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xED\x95\x9C", "한"},
        {"\xE2\x82", rep(1)},
        {"\xE2\x82x", rep(1) + "x"},
        {"\xF0\x80\x80", rep(3)},
        {"\xED\xA0\x80", rep(3)},
        {"\xC0\xAF", rep(2)},
        {"\xF0\x9F\x98", rep(1)},
        {"\xF4\x90\x80\x80", rep(4)},
        {"a\xFF" "b", "a" + rep(1) + "b"},
        {"\xC7\xD1\xB1\xDB", rep(1) + "\xD1\xB1" + rep(1)},
        {"\x80\x80\xED\x95\x9C", rep(2) + "한"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_utf8_replacing(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
