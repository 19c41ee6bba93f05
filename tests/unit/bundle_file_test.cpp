/*
 * Checks the pieces needed to carry one bundle as a file: the SHA-256 taken while copying, the
 * reading of a checksum line for a named bundle, and the prerequisites listed in a bundle's
 * header. Small literal files and strings are the input, so no git run is needed. Each test sets
 * accepted input beside input that is turned down, which shows as an exception from the copy and
 * as an empty optional from the two readers.
 */
#include "transfer/bundle_file.h"

#include <gtest/gtest.h>

#include "platform/hashing_copy.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

TEST(HashingCopy, TheDigestIsThatOfTheBytesCopied) {
    TempDir tmp;
    write_file(tmp / "abc", "abc");
    write_file(tmp / "empty", "");
    const auto copied = [&](const char* source) {
        tidelane::platform::AtomicFile copy(tmp / "copy");
        const std::string digest = tidelane::platform::copy_hashing(tmp / source, copy);
        copy.commit();
        return digest;
    };
    EXPECT_EQ(copied("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(testutil::read_file(tmp / "copy"), "abc");
    EXPECT_EQ(copied("empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(copied("absent"), fs::filesystem_error);
    fs::create_symlink(tmp / "abc", tmp / "link");
    // The link leads to a file that copied without trouble above, so it is refused for being a
    // link.
    EXPECT_THROW(copied("link"), fs::filesystem_error);
}

TEST(BundleChecksum, ReadsTheSha256sumLineOfThisVeryFile) {
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Row {
        const char* what;
        std::string text;
        bool found;
    };
    // The expected digest is in lower case even where the line has capitals. Dropping one digit
    // leaves 63, while 63 zeros and a "g" have the right length but one wrong character.
    const std::vector<Row> rows = {
        {"text mode", digest + "  core_1.bundle\n", true},
        {"binary mode, no line end", digest + " *core_1.bundle", true},
        {"CR LF", digest + "  core_1.bundle\r\n", true},
        {"upper-case digits", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  core_1.bundle\n", true},
        {"another file's line", digest + "  core_2.bundle\n", false},
        {"one blank", digest + " core_1.bundle\n", false},
        {"short digest", digest.substr(1) + "  core_1.bundle\n", false},
        {"no hexadecimal digest", std::string(63, '0') + "g  core_1.bundle\n", false},
        {"empty", "", false},
        {"two lines", digest + "  core_1.bundle\n" + digest + "  core_1.bundle\n", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tidelane::checksum_digest(row.text, "core_1.bundle"),
                  row.found ? std::optional<std::string>(digest) : std::nullopt)
            << row.what;
}

TEST(BundleHeader, PrerequisitesAndWhatIsNoBundle) {
    TempDir tmp;
    const std::string a(40, 'a'), b(40, 'b');
    write_file(tmp / "full", "# v2 git bundle\n" + a + " refs/heads/main\n\nPACK");
    // Prerequisites are the lines that start with "-", with or without a subject after the hash;
    // the "@" line and the ref line add nothing to the result.
    write_file(tmp / "incremental", "# v3 git bundle\n@object-format=sha1\n-" + a + " subject\n-" + b + "\n" + a +
                                        " refs/heads/main\n\nPACK");
    write_file(tmp / "other", "PACK and more");
    write_file(tmp / "cut", "# v2 git bundle\n" + a + " refs/heads/main\n");
    EXPECT_EQ(tidelane::bundle_prerequisites(tmp / "full"), std::vector<std::string>{});
    EXPECT_EQ(tidelane::bundle_prerequisites(tmp / "incremental"), (std::vector<std::string>{a, b}));
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "other"));
    // The blank line that closes the header is absent here. The answer is then no value at all,
    // which differs from the empty list of a full bundle.
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "cut"));
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "absent"));
    EXPECT_TRUE(tidelane::is_full_bundle(tmp / "full"));
    EXPECT_FALSE(tidelane::is_full_bundle(tmp / "incremental"));
    EXPECT_FALSE(tidelane::is_full_bundle(tmp / "other"));
}
