/*
 * Checks control-character escaping, line splitting and case folding with tables that pair an
 * input with its expected result. Bytes that are not valid UTF-8 are expected to pass through
 * escaping and folding unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/escape_controls.h"
#include "util/text.h"

using tidelane::util::escape_controls;
using tidelane::util::fold_case;
using tidelane::util::has_controls;
using tidelane::util::split_lines;

TEST(EscapeControls, ShowsEveryControlCharacterAsAnEscape) {
    // The second row holds a real tab and newline. The NUL row needs its length of 7, or the
    // string would end at the NUL. A literal is split where the next character would be read as
    // part of a hex escape, as with \x9b before 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\plain\\한글 폴더", "C:\\plain\\한글 폴더"},
        {"C:\tidelane\new", "C:\\x09idelane\\x0aew"},
        {"a\rb", "a\\x0db"},
        {"esc\x1b[2J", "esc\\x1b[2J"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "1m", "csi\\u009b1m"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(escape_controls(text), shown) << shown;
        // has_controls is expected to be false for U+009B (C2 9B), although escape_controls
        // rewrites it.
        EXPECT_EQ(has_controls(text), text != shown && text.find('\xc2') == std::string::npos) << shown;
    }
}

TEST(SplitLines, BreaksAtEachLineBreakCharacterAndNowhereElse) {
    using Lines = std::vector<std::string_view>;
    // \r\n is one break, and a final break opens no further line, so "last\n\n" gives two lines
    // and empty text gives none.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
        {"tab\tunit\x1f" "del\x7f" "한글\xc2\x85", {"tab\tunit\x1f" "del\x7f" "한글\xc2\x85"}},
        {"last\n\n", {"last", ""}},
        {"", {}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

TEST(FoldCase, LowersTheLettersOfCasedScriptsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Core-App_1.X", "core-app_1.x"},
        {"ÀÉÎÕÜ×Þß", "àéîõü×þß"},
        {"ĀĂĲŁŇŊŽŸ", "āăĳłňŋžÿ"},
        {"ΑΒΓΩ", "αβγω"},
        {"ЁЖЯ", "ёжя"},
        {"ＡＺａ", "ａｚａ"},
        {"한글 저장소 İı", "한글 저장소 İı"},
        {"bad\xff\xc3", "bad\xff\xc3"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_case(text), folded) << text;
}
