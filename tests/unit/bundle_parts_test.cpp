// Bundles in parts: cut on the fetch side, found and put together on the push side whatever a
// transfer did to their names, and refused by the file to blame when one is missing or not what
// the ref state says.
#include "transfer/bundle_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "test_util.h"
#include "transfer/bundle_assembly.h"
#include "transfer/incoming_files.h"

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes on each run.
// Two seeds give contents of equal size that differ, which the hash checks below depend on.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The lambda takes an unsigned char because toupper is undefined for the negative values a plain
// char can have.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A bundle that went through publish_bundle, kept with its original bytes and the ref state
// describing it. Size, hash and parts in the state come from what publishing returned, so they
// agree with the files in "out" until a test changes one side.
struct Published {
    TempDir dir;
    std::string content;
    tidelane::RefState state;

    // A bundle of `size` bytes published as core_20261216_101500.dat, cut at `max_bytes`.
    Published(std::size_t size, std::optional<std::uint64_t> max_bytes, unsigned seed = 1)
        : content(random_bytes(size, seed)) {
        // The source lies in "work", apart from "out", because deliver copies whatever it finds in
        // "out".
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "out");
        write_file(dir / "work" / "made.dat", content);
        const auto published = tidelane::publish_bundle(dir / "work" / "made.dat", dir / "out" / "core_20261216_101500.dat",
                                                        dir / "work", max_bytes, std::nullopt);
        state = {"core", 1, 0, "core_20261216_101500.dat", {}};
        state.indexed = true;
        state.bundle_size = published.size;
        state.bundle_sha256 = published.sha256;
        state.parts = published.parts;
    }

    // Every published file of the bundle (not the checksums) as the transfer delivers it, renamed.
    void deliver(const fs::path& into, const std::string& skip = "") const {
        fs::create_directories(into / "deep");
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            const std::string name = entry.path().filename().string();
            if (name == skip) continue;
            // The prefix, the capitals and the extra folder mean that a file is found only by a
            // listing that goes into subfolders and a match that tolerates a changed name. Tests
            // that call this therefore list with true as the second argument.
            fs::copy_file(entry.path(), into / "deep" / ("FTS-" + upper(name)));
        }
    }
};

}  // namespace

TEST(BundleParts, NamesPartsInOrderAndKnowsThem) {
    // The number goes between stem and extension and is padded to three digits, but not cut to
    // them: 1 becomes 001 and 1234 stays as it is.
    EXPECT_EQ(tidelane::part_file_name("core_20261216_101500.dat", 1), "core_20261216_101500_part001.dat");
    EXPECT_EQ(tidelane::part_file_name("a_20261216_101500_full.bundle", 1234), "a_20261216_101500_full_part1234.bundle");
    for (const char* name : {"core_20261216_101500_part001.dat", "X-CORE_20261216_101500_PART002.DAT"})
        EXPECT_TRUE(tidelane::is_part_name(name)) << name;
    // Two digits are too few for a part number, and "part001" with no bundle name before it does
    // not count either.
    for (const char* name : {"core_20261216_101500.dat", "part001.dat", "core_part01.dat", "core_20261216_101500.refs"})
        EXPECT_FALSE(tidelane::is_part_name(name)) << name;
}

TEST(BundleParts, CutsALargeBundleAndPutsItBackFromRenamedFiles) {
    // Two parts of 1 MiB would leave 12345 bytes over, so a third part is needed.
    const Published bundle(2 * kMiB + 12345, kMiB);
    ASSERT_EQ(bundle.state.parts.size(), 3u);
    for (const auto& part : bundle.state.parts) {
        EXPECT_LE(fs::file_size(bundle.dir / "out" / part.file), kMiB);
        EXPECT_TRUE(fs::exists(bundle.dir / "out" / (part.file + ".sha256")));
    }
    // A bundle that was cut is not published under its whole name as well.
    EXPECT_FALSE(fs::exists(bundle.dir / "out" / "core_20261216_101500.dat"));

    const TempDir incoming;
    bundle.deliver(incoming.path());
    const auto files = tidelane::list_incoming_files(incoming.path(), true, true);
    fs::create_directories(incoming / "work");
    const auto taken = tidelane::assemble_bundle(bundle.state, files, incoming / "work");
    ASSERT_TRUE(taken.copy) << taken.missing.value_or("") << taken.damaged.value_or("");
    EXPECT_EQ(read_file(taken.copy->path()), bundle.content);
}

TEST(BundleParts, ASmallBundleGoesWholeAndIsFoundByItsSizeAndHash) {
    // 50000 bytes are below the limit of 1 MiB, so the parts stay empty and the bundle keeps its
    // own file name.
    const Published bundle(50000, kMiB);
    EXPECT_TRUE(bundle.state.parts.empty());
    const TempDir incoming;
    // Another file of the same size comes first by name; only the hash tells them apart.
    write_file(incoming / "a-other.bin", random_bytes(50000, 9));
    // Nothing of the published name is left in the new one, so a match by name cannot succeed.
    fs::copy_file(bundle.dir / "out" / "core_20261216_101500.dat", incoming / "received-0001.bin");
    fs::create_directories(incoming / "work");
    const auto taken =
        tidelane::assemble_bundle(bundle.state, tidelane::list_incoming_files(incoming.path(), false, true), incoming / "work");
    ASSERT_TRUE(taken.copy);
    EXPECT_EQ(read_file(taken.copy->path()), bundle.content);
}

TEST(BundleParts, BlamesTheMissingOrDamagedPart) {
    const Published bundle(3 * kMiB, kMiB);
    // The same size and limit give the same part names and sizes, while seed 2 gives other bytes.
    // A part taken from here can be told from the right one by its hash alone.
    const Published other(3 * kMiB, kMiB, 2);
    const std::string second = bundle.state.parts[1].file;
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        bool missing;
    };
    // deliver leaves the second part out and each row decides what takes its place. Nothing there
    // counts as missing; a file under the part's transferred name with the wrong content counts as
    // damaged. The rows go from 1000 bytes of the right content, through a short text, to a part
    // of the right size with the wrong hash.
    const std::vector<Row> rows = {
        {"held back", [&](const fs::path&) {}, true},
        {"cut short by a scanner",
         [&](const fs::path& in) { write_file(in / "deep" / ("FTS-" + upper(second)), bundle.content.substr(kMiB, 1000)); },
         false},
        {"a notice in its place",
         [&](const fs::path& in) { write_file(in / "deep" / ("FTS-" + upper(second)), "This file was quarantined.\r\n"); },
         false},
        {"another transfer's part of the same size",
         [&](const fs::path& in) { fs::copy_file(other.dir / "out" / second, in / "deep" / ("FTS-" + upper(second))); },
         false},
    };
    for (const auto& row : rows) {
        const TempDir incoming;
        bundle.deliver(incoming.path(), second);
        row.spoil(incoming.path());
        fs::create_directories(incoming / "work");
        const auto taken =
            tidelane::assemble_bundle(bundle.state, tidelane::list_incoming_files(incoming.path(), true, true), incoming / "work");
        EXPECT_FALSE(taken.copy) << row.what;
        if (row.missing) {
            // The blame uses the name recorded in the ref state, not the changed one the transfer
            // would have given the file.
            EXPECT_EQ(taken.missing, second) << row.what;
        } else {
            ASSERT_TRUE(taken.damaged) << row.what;
            // The message opens with the file to blame; the wording after it is left open.
            EXPECT_TRUE(taken.damaged->starts_with(second)) << row.what << ": " << *taken.damaged;
        }
        // Nothing half-made is left where git could be given it.
        EXPECT_FALSE(fs::exists(incoming / "work" / "core_20261216_101500.dat")) << row.what;
    }
}

TEST(BundleParts, AnIndexThatLiesAboutTheWholeIsCaught) {
    Published bundle(2 * kMiB, kMiB);
    // Every part still fits its own entry, so the lie shows only when the joined whole is hashed.
    // The value has the form of a SHA-256, so it is not turned down for its length or digits.
    bundle.state.bundle_sha256 = std::string(64, 'f');
    const TempDir incoming;
    bundle.deliver(incoming.path());
    fs::create_directories(incoming / "work");
    const auto taken =
        tidelane::assemble_bundle(bundle.state, tidelane::list_incoming_files(incoming.path(), true, true), incoming / "work");
    EXPECT_FALSE(taken.copy);
    ASSERT_TRUE(taken.damaged);
    // With all parts in order, the name given is that of the whole bundle and not of a part.
    EXPECT_TRUE(taken.damaged->starts_with("core_20261216_101500.dat")) << *taken.damaged;
}

TEST(IncomingFiles, KnowsRefStatesByNameOrContentAndPassesOverFilesBeingWritten) {
    const TempDir incoming;
    tidelane::RefState state("core", 2, 1, std::nullopt, {});
    state.indexed = true;
    const std::string text = tidelane::format_ref_state(state);
    // This name does not end in .refs, so the file can be recognised only by its content.
    write_file(incoming / "RECEIVED-core_20261216_101500.bin", text);
    // Here it is the other way round: the name fits but the text is no ref state. The file is
    // still listed, with an empty repository.
    write_file(incoming / "core_20261216_101501.refs", "This file was quarantined.\n");
    // Half of a ref state still being written in place by the fetch side.
    write_file(incoming / "core_20261216_101502.refs.tmp-0123456789abcdef", text.substr(0, 40));
    // A checksum beside a ref state is not taken for a ref state, although .refs stands in its
    // name and in its text.
    write_file(incoming / "core_20261216_101500.refs.sha256", std::string(64, 'a') + "  core_20261216_101500.refs\n");
    const auto files = tidelane::list_incoming_files(incoming.path(), false, true);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& s : files.ref_states) found.emplace_back(s.path.filename().string(), s.repository);
    // The order is that of the bytes in the names, where the capital R comes before the small c.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"RECEIVED-core_20261216_101500.bin", "core"},
                                                                       {"core_20261216_101501.refs", ""}}));
    // The unreadable one is handed to the repository its name names, to be refused by name.
    EXPECT_EQ(files.ref_states_of("core").size(), 2u);
    // The unreadable file goes to the repository its name points to and not to every repository
    // that asks.
    EXPECT_TRUE(files.ref_states_of("other").empty());
}
