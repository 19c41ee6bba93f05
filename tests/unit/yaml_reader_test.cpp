/*
 * Checks parse_yaml against expected JSON for accepted input and against message fragments for
 * refused input. Scalar tables go through expect_scalars, which parses each value under the key v
 * and hands the result to expect_same for a check of value and type. Where a test compares dump()
 * output, the order of the keys counts too, because ordered_json keeps insertion order.
 */
#include <gtest/gtest.h>

#include "util/yaml_reader.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;
using tidelane::parse_yaml;
using tidelane::YamlError;

namespace {

// The yaml text may span lines, as the block scalars do.
struct ScalarCase {
    std::string yaml;  // the value as written after "v: "
    json expected;
};

// Same value and same JSON type (30 and 30.0 compare equal otherwise); NaN equals NaN.
void expect_same(const json& actual, const json& expected, const std::string& label) {
    // Adds the case's label to each failure reported below.
    SCOPED_TRACE(label);
    // The std::string makes this a comparison of text, not of pointers. A mismatch leaves only
    // this function, so the caller's loop goes on with the next case.
    ASSERT_EQ(actual.type_name(), std::string(expected.type_name())) << actual.dump();
    // NaN is unequal even to itself, so a plain comparison would fail here.
    if (expected.is_number_float() && std::isnan(expected.get<double>())) {
        EXPECT_TRUE(std::isnan(actual.get<double>()));
    } else {
        EXPECT_EQ(actual, expected);
        // type_name says "number" for integers and floats alike, so the check above cannot tell 30
        // from 30.0.
        EXPECT_EQ(actual.is_number_integer(), expected.is_number_integer()) << actual.dump();
    }
}

void expect_scalars(const std::vector<ScalarCase>& cases) {
    for (const auto& c : cases) {
        json doc;
        // A parse error ends the whole table here, since doc would then have no v to look up.
        ASSERT_NO_THROW(doc = parse_yaml("v: " + c.yaml + "\n")) << c.yaml;
        expect_same(doc.at("v"), c.expected, c.yaml);
    }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(YamlReader, PlainScalarsAreTypedByYaml11Rules) {
    // Colons mean base 60: 1:30 is 1*60+30 = 90 and 1:30:00 is 5400, but 1:60 stays text because a
    // later part ends at 59. A leading 0 means octal, so 017 is 15 while 08, with no such digit,
    // stays text. 9223372036854775808 is one past the largest 64-bit signed integer and becomes a
    // double, and 1.0e999 overflows to infinity.
    expect_scalars({
        // null
        {"~", nullptr}, {"null", nullptr}, {"Null", nullptr}, {"NULL", nullptr}, {"", nullptr}, {"nULL", "nULL"},
        // bool in three cases; y/n and other mixtures stay text
        {"yes", true}, {"Yes", true}, {"YES", true}, {"no", false}, {"No", false}, {"on", true}, {"OFF", false},
        {"true", true}, {"False", false}, {"y", "y"}, {"n", "n"}, {"Y", "Y"}, {"yEs", "yEs"},
        // int
        {"30", 30}, {"-17", -17}, {"+5", 5}, {"0", 0}, {"1_000", 1000}, {"0b101", 5}, {"-0b1_1", -3},
        {"0x1F", 31}, {"0x_1f", 31}, {"017", 15}, {"-017", -15}, {"08", "08"}, {"0o17", "0o17"},
        {"1:30", 90}, {"1:30:00", 5400}, {"-1:30", -90}, {"1:60", "1:60"}, {"0:30", "0:30"},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 9223372036854775808.0}, {"0x1_0000_0000_0000_0000", 18446744073709551616.0},
        // float: a "." is needed; the exponent sign may be left out
        {"1.5", 1.5}, {"1.5e3", 1500.0}, {"1.5E-3", 0.0015}, {"-2.5e+2", -250.0}, {"1e3", "1e3"}, {".5", 0.5},
        {"-.5", -0.5}, {"1_0.5", 10.5}, {"1.", 1.0}, {".", "."}, {"1.2.3", "1.2.3"}, {"1:30.5", 90.5},
        {"1.0e999", kInf}, {".inf", kInf}, {"-.Inf", -kInf}, {"+.INF", kInf}, {".NaN", kNan}, {".nan", kNan},
        {"-.nan", "-.nan"}, {".iNf", ".iNf"},
        // timestamps stay text
        {"2001-12-14", "2001-12-14"}, {"2000-02-29", "2000-02-29"}, {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
        {"2001-12-14 21:59:43.10 -5", "2001-12-14 21:59:43.10 -5"}, {"2001-2-3", "2001-2-3"},
        // other text
        {"<<", "<<"}, {"12:30:45abc", "12:30:45abc"}, {"+", "+"}, {"_1", "_1"}, {"hello world", "hello world"},
    });
}

TEST(YamlReader, QuotedBlockAndTaggedScalars) {
    // Quotes and block style make a value text, and so do !!str and a lone !. An explicit tag
    // outranks the quotes, so !!int "12" is a number. It also accepts forms that plain typing
    // leaves as text or as an integer: !!float 1e3 is 1000.0 and !!float 1:30 is 90.0.
    expect_scalars({
        {"'yes'", "yes"}, {"\"123\"", "123"}, {"\"~\"", "~"}, {"''", ""}, {"|\n  30\n", "30\n"}, {">-\n  no\n", "no"},
        {"!!str 123", "123"}, {"!!str", ""}, {"! 12", "12"}, {"!<tag:yaml.org,2002:str> 5", "5"},
        {"!!int \"12\"", 12}, {"!!int 0x10", 16}, {"!!float 1", 1.0}, {"!!float 1e3", 1000.0}, {"!!float 1:30", 90.0},
        {"!!bool 'yes'", true}, {"!!null ''", nullptr}, {"!!timestamp 2001-01-01", "2001-01-01"},
        {"!!seq [1]", json::array({1})}, {"!!map {a: 1}", json::object({{"a", 1}})},
    });
}

TEST(YamlReader, DocumentsWithoutContentAreNull) {
    for (std::string text : {"", "# only a comment\n", "---\n", "--- \n...\n", "\xEF\xBB\xBF"}) {
        EXPECT_TRUE(parse_yaml(text).is_null()) << text;
    }
    // The literal is split after the BOM because the a of the key is a hex digit and would be
    // taken into the \xBF escape.
    EXPECT_EQ(parse_yaml("\xEF\xBB\xBF" "a: 1\n"), json::object({{"a", 1}}));  // a leading BOM is skipped
}

TEST(YamlReader, KeysKeepTheirTextAndDuplicatesKeepTheFirstPosition) {
    // Keys are not typed as values are: yes and ~ stay text. The second a replaces the value but
    // not the position, so a stays ahead of b with the value 3.
    json doc = parse_yaml("1: a\nyes: b\n~: c\n'q': d\n2001-01-01: e\na: 1\nb: 2\na: 3\n");
    EXPECT_EQ(doc.dump(), R"({"1":"a","yes":"b","~":"c","q":"d","2001-01-01":"e","a":3,"b":2})");
}

TEST(YamlReader, AnchorsAliasesAndMergeKeys) {
    // Merged keys stand where << stood, and a key written in the mapping itself wins and keeps its
    // own place. In "one", x from base is dropped for x: 9, which leaves y before x. In a merge
    // list the earlier mapping wins, but "both" sets y itself, so it takes x from base and only z
    // from other. A quoted '<<' is an ordinary key.
    json doc = parse_yaml(
        "base: &base {x: 1, y: 2}\n"
        "other: &other {y: 20, z: 30}\n"
        "list: &list [1, {k: v}]\n"
        "copy: *list\n"
        "name: &n repo\n"
        "*n : aliased key\n"
        "one:\n  <<: *base\n  x: 9\n"
        "both:\n  <<: [*base, *other]\n  y: 5\n"
        "before: {a: 0, <<: *other, z: 7}\n"
        "quoted: {'<<': *base}\n"
        "nested:\n  <<: {<<: *base, w: 4}\n");
    EXPECT_EQ(doc["copy"], doc["list"]);
    EXPECT_EQ(doc["repo"], "aliased key");
    EXPECT_EQ(doc["one"].dump(), R"({"y":2,"x":9})");
    EXPECT_EQ(doc["both"].dump(), R"({"x":1,"z":30,"y":5})");
    EXPECT_EQ(doc["before"].dump(), R"({"a":0,"y":20,"z":7})");
    EXPECT_EQ(doc["quoted"].dump(), R"({"<<":{"x":1,"y":2}})");
    EXPECT_EQ(doc["nested"].dump(), R"({"x":1,"y":2,"w":4})");
}

TEST(YamlReader, NestingUpToTheLimitIsRead) {
    // Exactly 1000 levels must pass; the malformed-input table expects a refusal at the 1001st
    // bracket.
    std::string deep = std::string(1000, '[') + std::string(1000, ']');
    json doc = parse_yaml(deep);
    int depth = 0;
    const json* node = &doc;
    while (node->is_array()) {
        ++depth;
        // The innermost list is empty and has already been counted, so the walk ends at 1000.
        if (node->empty()) break;
        node = &(*node)[0];
    }
    EXPECT_EQ(depth, 1000);
}

TEST(YamlReader, LargeScalarIsReadWhole) {
    std::string big(8 * 1024 * 1024, 'x');
    json doc = parse_yaml("v: " + big + "\n");
    // get_ref looks at the stored string without copying its 8 MiB.
    EXPECT_EQ(doc["v"].get_ref<const std::string&>().size(), big.size());
}

namespace {

// Each level is a list of ten aliases to the level below, so a9 stands for 10^9 copies of "lol"
// although the text is under a kilobyte.
std::string billion_laughs() {
    std::string text = "a0: &a0 lol\n";
    for (int level = 1; level <= 9; ++level) {
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += (i ? ", *a" : "*a") + std::to_string(level - 1);
        text += "]\n";
    }
    return text;
}

}  // namespace

// Every malformed or refused input fails with a YamlError that names the problem and the place.
TEST(YamlReader, MalformedInputFailsCleanly) {
    // The fragment needs to occur only somewhere in the error message, so a case can fix the
    // wording, the place or both.
    struct Case {
        std::string name, text, fragment;
    };
    std::string big(8 * 1024 * 1024, 'x');
    // The explicit length of 13 keeps the leading NUL in the garbage case. In "deep through
    // aliases" neither value is too deep as written, but the 600 levels of a used inside 500 more
    // make 1100, so depth counts through an alias. An anchor is not yet defined inside its own
    // node, which makes &a [*a] an undefined alias. Dates are checked against the calendar
    // although they stay text: 2001-02-29 is refused, while the scalar table accepts 2000-02-29.
    const std::vector<Case> cases = {
        {"binary garbage", std::string("\x00\x01\xFF\xFE\x80 garbage", 13), "line 1, column 1"},
        {"invalid UTF-8", "a: 1\nb: \xC3\x28\n", "invalid trailing UTF-8 octet #x28 at line 2, column 5"},
        {"overlong UTF-8", "a: \xC0\xAF\n", "UTF-8"},
        {"surrogate", "a: \xED\xA0\x80\n", "line 1, column 4"},
        {"control character", std::string("a: \x01\n"), "control characters"},
        {"unclosed flow", "a: [1, 2\n", "line"},
        {"bad indentation", "a: b: c\n", "line 1, column 5"},
        {"tab indentation", "a:\n\t- b\n", "line 2"},
        {"deep flow nesting", std::string(100000, '['), "nesting deeper than 1000 levels at line 1, column 1001"},
        {"deep block nesting", [] {
             // Each line opens a list two columns deeper than the one before, which gives 1500
             // nested lists.
             std::string s;
             for (int i = 0; i < 1500; ++i) s += std::string(i * 2, ' ') + "- \n";
             return s;
         }(), "nesting deeper than 1000 levels"},
        {"deep through aliases",
         "a: &a " + std::string(600, '[') + std::string(600, ']') + "\nb: " + std::string(500, '[') + "*a" +
             std::string(500, ']') + "\n",
         "nesting deeper than 1000 levels at line 2"},
        {"python object", "a: !!python/object:os.system ls\n", "the tag !!python/object:os.system is not allowed at line 1, column 4"},
        {"python object apply", "!!python/object/apply:os.system [ls]\n", "not allowed"},
        {"custom tag", "a: !custom x\n", "the tag !custom is not allowed"},
        {"custom tag on a mapping", "a: !thing {b: 1}\n", "not allowed"},
        {"binary", "a: !!binary aGVsbG8=\n", "!!binary is not allowed"},
        {"set", "a: !!set {x}\n", "!!set is not allowed"},
        {"standard handle redefined", "%TAG !! tag:example.com,2000:\n---\na: !!int 1\n", "not allowed"},
        {"scalar with a collection tag", "a: !!map x\n", "cannot be given to a scalar"},
        {"mapping with a sequence tag", "a: !!seq {b: 1}\n", "cannot be given to a mapping"},
        {"value against its tag", "a: !!int abc\n", "!!int at line 1, column 4"},
        {"undefined alias", "a: 1\nb: *nope\n", "undefined anchor 'nope' at line 2, column 4"},
        {"alias to itself", "a: &a [*a]\n", "undefined anchor 'a'"},
        {"two documents", "a: 1\n---\nb: 2\n", "more than one document at line 2, column 1"},
        {"two bare documents", "--- 1\n--- 2\n", "more than one document"},
        {"sequence key", "? [a, b]\n: c\n", "a mapping key must be a scalar at line 1, column 3"},
        {"flow mapping key", "{{a: 1}: b}\n", "a mapping key must be a scalar"},
        {"alias to a sequence as key", "s: &s [1]\n*s : x\n", "a mapping key must be a scalar"},
        {"impossible month", "a: 2001-13-45\n", "impossible date or time in timestamp '2001-13-45' at line 1, column 4"},
        {"no leap day", "a: 2001-02-29\n", "impossible date"},
        {"impossible hour", "a: 2001-12-14 25:00:00\n", "impossible date"},
        {"impossible key", "2001-00-10: x\n", "impossible date"},
        {"merge of a scalar", "a:\n  <<: 5\n", "merge key << must be a mapping or a list of mappings"},
        {"merge of a list of scalars", "a:\n  <<: [1]\n", "merge key"},
        {"billion laughs", billion_laughs(), "expand to more than 64 MiB"},
        {"large scalar copied", "a: &x " + big + "\nb: [*x, *x, *x, *x, *x, *x]\nc: *x\n",
         "expand to more than 64 MiB at line 3, column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only YamlError is caught, so an exception of another type fails the test. ADD_FAILURE
        // does not stop the loop, and the remaining cases still run.
        try {
            parse_yaml(c.text);
            ADD_FAILURE() << "no error";
        } catch (const YamlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}
