// The JSON reader and writer under the manifest store.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/packed_string_map.h"

namespace {

using tidelane::util::JsonReadError;
using tidelane::util::json_text;
using tidelane::util::kMaxJsonDepth;
using tidelane::util::read_json;

TEST(ManifestJsonReader, RepeatedNamesKeepFirstPlaceAndLastValue) {
    // Small objects (linear scan) and large ones (hash index) behave alike.
    for (int filler : {0, 40}) {
        std::string text = "{\"b\": 1, \"a\": {\"x\": 1, \"x\": 2}";
        for (int i = 0; i < filler; ++i) text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
        // With 40 fillers, b and k3 both appear a second time here; with none, k3 is a new name
        // and b alone repeats.
        text += ", \"b\": {\"replaced\": true}, \"k3\": \"last\"}";
        const auto doc = read_json(text);
        EXPECT_EQ(doc.begin().key(), "b") << filler;
        EXPECT_EQ(doc["b"], nlohmann::ordered_json({{"replaced", true}})) << filler;
        EXPECT_EQ(doc["a"].dump(), "{\"x\":2}") << filler;
        // Without filler the names are b, a and k3, so 3. With 40 they are b, a and k0 to k39, so
        // 42, because the second k3 adds no member.
        EXPECT_EQ(doc.size(), static_cast<std::size_t>(filler == 0 ? 3 : 2 + filler)) << filler;
        if (filler) {
            EXPECT_EQ(doc["k3"], "last");
        }
    }
}

TEST(ManifestJsonReader, RefusesWhatStandardReadersRefuse) {
    // One bracket pair above kMaxJsonDepth must fail; exactly kMaxJsonDepth pairs are accepted in
    // AcceptsCrLfAndNestingUpToTheLimit, so the two tests pin the limit from both sides.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"", "empty"},
        {"{\"a\": 1", "truncated"},
        {"{\"a\": 1} x", "trailing text"},
        {"{\"a\": \"\xC3\x28\"}", "invalid UTF-8 in a text"},
        {"{\"a\": NaN}", "NaN"},
        {"{'a': 1}", "single quotes"},
        {"[\"\\ud800\"]", "lone high surrogate"},
        {"[\"\\udc00\"]", "lone low surrogate"},
        {"[\"\xC0\xAF\"]", "overlong UTF-8"},
        {"[\"\xED\xA0\x80\"]", "surrogate in UTF-8"},
        {"[\"\xF4\x90\x80\x80\"]", "above U+10FFFF"},
        {"[\"\xE2\x82\"]", "cut UTF-8 sequence"},
        {"[\"a\tb\"]", "raw control character in a text"},
        {"[\"\\x\"]", "unknown escape"},
        {"[01]", "leading zero"},
        {"[1,]", "trailing comma"},
        {"{\"a\" 1}", "missing colon"},
        {"[-]", "sign alone"},
        {"[1.]", "fraction without digits"},
        {"[1e]", "exponent without digits"},
        {"[1e400]", "beyond a double"},
        {"[tru]", "cut literal"},
        {"\xFF", "garbage byte"},
        {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "too deep"},
        {std::string(200000, '{'), "very deep and unfinished"},
    };
    // Each text goes through the string and the stream overload, which must refuse it with the
    // same error type.
    for (const auto& c : cases) {
        EXPECT_THROW(read_json(c.text), JsonReadError) << c.why;
        std::istringstream in(c.text);
        EXPECT_THROW(read_json(in), JsonReadError) << c.why << " (stream)";
    }
}

TEST(ManifestJsonReader, ReadsEscapesNumbersAndTextsAcrossChunks) {
    const auto doc = read_json(R"({"e": "\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000", "i": -5, "u": 18446744073709551615,
                                   "f": 1.5e3, "big": 123456789012345678901, "z": -0.0})");
    EXPECT_EQ(doc["e"], std::string("\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80") + std::string(1, '\0'));
    EXPECT_TRUE(doc["i"].is_number_integer());
    EXPECT_EQ(doc["i"], -5);
    // This is 2^64 - 1, the largest unsigned 64-bit value, and must stay exact. The number under
    // "big" no longer fits and is read as a double instead.
    EXPECT_EQ(doc["u"].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(doc["f"], 1500.0);
    EXPECT_TRUE(doc["big"].is_number_float());

    // Multi-byte characters, escapes and names falling on the reader's chunk boundaries.
    std::string text = "{";
    // The run of x changes length with i % 50, which shifts the three-byte characters and the \n
    // escapes to ever different offsets in the stream.
    for (int i = 0; i < 3000; ++i) text += "\"키-" + std::to_string(i) + "\": \"값\\n" + std::string(i % 50, 'x') + "한\",";
    text += "\"end\": true}";
    std::istringstream in(text);
    EXPECT_EQ(read_json(in), read_json(text));
    // 3000 numbered members plus "end".
    EXPECT_EQ(read_json(text).size(), 3001u);
}

TEST(ManifestJsonReader, AcceptsCrLfAndNestingUpToTheLimit) {
    EXPECT_EQ(read_json("{\r\n  \"a\": [1,\r\n 2]\r\n}")["a"].size(), 2u);
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    std::istringstream in(deep);
    EXPECT_TRUE(read_json(in).is_array());
}

TEST(ManifestJsonReader, PacksTextMapsOnlyWhereAskedAndOnlyWhileEveryValueIsText) {
    // Names the one place where packing is asked for: member m, two levels below a. The * stands
    // for whatever name is at that level, such as x.
    const tidelane::util::ReadOptions options{{"a", "*", "m"}};
    const struct {
        std::string text;
        bool packed;
        const char* why;
    } cases[] = {
        {R"({"a": {"x": {"m": {"k1": "v1", "k\n\u00e9": "\"값\"", "": ""}}}})", true, "texts, escapes, empty name"},
        {R"({"a": {"x": {"m": {"k1": "0f", "k2": "ABCD", "k3": "abc", "k4": "0g", "k5": ")" + std::string(64, 'e') +
             R"(", "k6": ")" + std::string(66, 'e') + R"(", ")" + std::string(200, 'n') + R"(": ")" +
             std::string(20000, 'v') + R"("}}}})",
         true, "hex ids, texts that only look like them, long names and values"},
        {R"({"a": {"y": {"m": {"k1": "v1", "k2": 2, "k3": "v3"}}}})", false, "a number among texts"},
        {R"({"a": {"x": {"m": {"k1": "v1", "k2": {"in": "v"}}}}})", false, "an object among texts"},
        {R"({"a": {"x": {"m": {"k1": "v1", "k2": "v2", "k1": "again"}}}})", false, "a repeated name"},
        {R"({"a": {"x": {"m": {}}}})", false, "empty"},
        {R"({"a": {"x": {"n": {"k1": "v1"}}}})", false, "another name"},
        {R"({"a": {"x": {"m": "text"}}})", false, "not an object"},
        {R"({"a": [{"m": {"k1": "v1"}}]})", false, "an array on the way"},
        {R"({"a": {"x": {"m": {"k1": "v1"}, "m": {"k2": "v2"}}}})", true, "a repeated packed member"},
    };
    for (const auto& c : cases) {
        const auto plain = read_json(c.text);
        const auto read = read_json(c.text, options);
        // Packed or not, the document must write the same text as a plain read. For the refused
        // cases this also shows that texts read before the odd value, such as k1 before the number
        // 2, are not lost.
        EXPECT_EQ(json_text(read), json_text(plain)) << c.why;
        const auto& a = read["a"];
        // The order of the tests matters: read is const, and [] on a const object must not be
        // given a missing name. The case with n in place of m stops at contains.
        const bool packed = a.is_object() && a.front().contains("m") && tidelane::util::is_packed_string_map(a.front()["m"]);
        EXPECT_EQ(packed, c.packed) << c.why;
    }

    // A large map read in chunks keeps every member in order.
    std::string text = R"({"a": {"x": {"m": {)";
    for (int i = 0; i < 5000; ++i) text += (i ? ", \"" : "\"") + std::string("refs/heads/b") + std::to_string(i) + "\": \"" + std::to_string(i) + "\"";
    text += "}}}}";
    std::istringstream in(text);
    const auto doc = read_json(in, options);
    int i = 0;
    for (const auto& [name, value] : tidelane::util::PackedMembers(doc["a"]["x"]["m"])) {
        EXPECT_EQ(name, "refs/heads/b" + std::to_string(i));
        EXPECT_EQ(value, std::to_string(i));
        ++i;
    }
    // Without this count, a loop that ended early or never ran would pass.
    EXPECT_EQ(i, 5000);
    EXPECT_EQ(json_text(doc), json_text(read_json(text)));
}

TEST(ManifestJsonReader, PackedAndPlainReadsOfRandomMapsWriteTheSameText) {
    // Maps of up to 40 members drawn from a few names, so that repeats, values that are no text
    // and nested objects fall before and after the name index takes over; every other map's names
    // mostly rise, as git lists refs, and now and then step back onto one that came before.
    std::mt19937 random(7);
    const tidelane::util::ReadOptions options{{"*"}};
    // The generator starts from a fixed seed, so a failing round builds the same map again on the
    // next run.
    for (int round = 0; round < 300; ++round) {
        std::string text = "{\"m\": {";
        const int members = static_cast<int>(random() % 41);
        int rising = 0;
        for (int i = 0; i < members; ++i) {
            // Seven times in eight the number goes up by one; otherwise it moves by 0, -1 or -2.
            // From 5 it usually becomes 6, but may stay at 5, which repeats the name, or fall back
            // to 4 or 3.
            rising += random() % 8 == 0 ? -static_cast<int>(random() % 3) : 1;
            // Odd rounds use the rising numbers. Starting at 100 keeps them positive, as 40 steps
            // of -2 would still leave 20. Even rounds draw from k0 to k29, so longer maps are
            // bound to repeat names.
            const int name = round % 2 ? 100 + rising : static_cast<int>(random() % 30);
            text += (i ? ", \"k" : "\"k") + std::to_string(name) + "\": ";
            // Three draws in twenty give a number, an object or a null. Short maps therefore often
            // hold nothing but texts, while long ones mostly meet another kind of value somewhere.
            switch (random() % 20) {
                case 0: text += "1"; break;
                case 1: text += "{\"n\": \"x\"}"; break;
                case 2: text += "null"; break;
                // The value carries the member's position, so when a name repeats, the written
                // text shows which of its values was kept.
                default: text += "\"v" + std::to_string(i) + "\"";
            }
        }
        text += "}}";
        EXPECT_EQ(json_text(read_json(text, options)), json_text(read_json(text))) << text;
    }
}

TEST(ManifestJsonWriter, WritesEmptyContainersScalarsAndBigDocumentsInPieces) {
    auto doc = nlohmann::ordered_json::parse(R"({"o": {}, "a": [], "n": -12, "f": 0.1, "t": true, "z": null})");
    EXPECT_EQ(json_text(doc),
              "{\n  \"o\": {},\n  \"a\": [],\n  \"n\": -12,\n  \"f\": 0.1,\n  \"t\": true,\n  \"z\": null\n}");

    nlohmann::ordered_json big = nlohmann::ordered_json::object();
    for (int i = 0; i < 5000; ++i) big["k" + std::to_string(i)] = std::string(20, 'x');
    std::string pieced;
    int pieces = 0;
    // The pieces are copied into one string as they arrive, so the result can be compared with the
    // library's own two-space dump.
    tidelane::util::write_json(big, [&](std::string_view piece) {
        pieced.append(piece);
        ++pieces;
    });
    // More than one call proves that a big document is handed over in parts; the comparison below
    // proves that nothing is lost or doubled where they meet.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(pieced, big.dump(2));
}

}  // namespace
