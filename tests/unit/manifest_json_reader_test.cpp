// The JSON reader and writer under the manifest store.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "util/json_reader.h"
#include "util/json_writer.h"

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
        text += ", \"b\": {\"replaced\": true}, \"k3\": \"last\"}";
        const auto doc = read_json(text);
        EXPECT_EQ(doc.begin().key(), "b") << filler;
        EXPECT_EQ(doc["b"], nlohmann::ordered_json({{"replaced", true}})) << filler;
        EXPECT_EQ(doc["a"].dump(), "{\"x\":2}") << filler;
        EXPECT_EQ(doc.size(), static_cast<std::size_t>(filler == 0 ? 3 : 2 + filler)) << filler;
        if (filler) {
            EXPECT_EQ(doc["k3"], "last");
        }
    }
}

TEST(ManifestJsonReader, RefusesWhatStandardReadersRefuse) {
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
        {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "too deep"},
        {std::string(200000, '{'), "very deep and unfinished"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(read_json(c.text), JsonReadError) << c.why;
        std::istringstream in(c.text);
        EXPECT_THROW(read_json(in), JsonReadError) << c.why << " (stream)";
    }
}

TEST(ManifestJsonReader, AcceptsCrLfAndNestingUpToTheLimit) {
    EXPECT_EQ(read_json("{\r\n  \"a\": [1,\r\n 2]\r\n}")["a"].size(), 2u);
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    std::istringstream in(deep);
    EXPECT_TRUE(read_json(in).is_array());
}

TEST(ManifestJsonWriter, WritesEmptyContainersScalarsAndBigDocumentsInPieces) {
    auto doc = nlohmann::ordered_json::parse(R"({"o": {}, "a": [], "n": -12, "f": 0.1, "t": true, "z": null})");
    EXPECT_EQ(json_text(doc),
              "{\n  \"o\": {},\n  \"a\": [],\n  \"n\": -12,\n  \"f\": 0.1,\n  \"t\": true,\n  \"z\": null\n}");

    nlohmann::ordered_json big = nlohmann::ordered_json::object();
    for (int i = 0; i < 5000; ++i) big["k" + std::to_string(i)] = std::string(20, 'x');
    std::string pieced;
    int pieces = 0;
    tidelane::util::write_json(big, [&](std::string_view piece) {
        pieced.append(piece);
        ++pieces;
    });
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(pieced, big.dump(2));
}

}  // namespace
