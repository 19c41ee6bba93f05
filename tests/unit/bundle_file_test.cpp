#include "bundle_file.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;
using tidelane::ChecksumCheck;

TEST(Sha256, KnownDigests) {
    TempDir tmp;
    write_file(tmp / "abc", "abc");
    write_file(tmp / "empty", "");
    EXPECT_EQ(tidelane::platform::sha256_file_hex(tmp / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tidelane::platform::sha256_file_hex(tmp / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(tidelane::platform::sha256_file_hex(tmp / "absent"), fs::filesystem_error);
}

TEST(BundleChecksum, ReadsTheSha256sumLineOfThisVeryFile) {
    TempDir tmp;
    const fs::path bundle = tmp / "core_1.bundle";
    write_file(bundle, "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(tidelane::check_bundle_checksum(bundle), ChecksumCheck::absent);
    struct Row {
        const char* what;
        std::string text;
        ChecksumCheck expected;
    };
    const std::vector<Row> rows = {
        {"text mode", digest + "  core_1.bundle\n", ChecksumCheck::match},
        {"binary mode, no line end", digest + " *core_1.bundle", ChecksumCheck::match},
        {"CR LF", digest + "  core_1.bundle\r\n", ChecksumCheck::match},
        {"upper-case digits", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  core_1.bundle\n",
         ChecksumCheck::match},
        {"another file's line", digest + "  core_2.bundle\n", ChecksumCheck::mismatch},
        {"another digest", std::string(64, '0') + "  core_1.bundle\n", ChecksumCheck::mismatch},
        {"one blank", digest + " core_1.bundle\n", ChecksumCheck::mismatch},
        {"short digest", digest.substr(1) + "  core_1.bundle\n", ChecksumCheck::mismatch},
        {"empty", "", ChecksumCheck::mismatch},
        {"two lines", digest + "  core_1.bundle\n" + digest + "  core_1.bundle\n", ChecksumCheck::mismatch},
    };
    for (const auto& row : rows) {
        write_file(tidelane::bundle_checksum_path(bundle), row.text);
        EXPECT_EQ(tidelane::check_bundle_checksum(bundle), row.expected) << row.what;
    }
}

TEST(BundleHeader, PrerequisitesAndWhatIsNoBundle) {
    TempDir tmp;
    const std::string a(40, 'a'), b(40, 'b');
    write_file(tmp / "full", "# v2 git bundle\n" + a + " refs/heads/main\n\nPACK");
    write_file(tmp / "incremental", "# v3 git bundle\n@object-format=sha1\n-" + a + " subject\n-" + b + "\n" + a +
                                        " refs/heads/main\n\nPACK");
    write_file(tmp / "other", "PACK and more");
    write_file(tmp / "cut", "# v2 git bundle\n" + a + " refs/heads/main\n");
    EXPECT_EQ(tidelane::bundle_prerequisites(tmp / "full"), std::vector<std::string>{});
    EXPECT_EQ(tidelane::bundle_prerequisites(tmp / "incremental"), (std::vector<std::string>{a, b}));
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "other"));
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "cut"));
    EXPECT_FALSE(tidelane::bundle_prerequisites(tmp / "absent"));
    EXPECT_TRUE(tidelane::is_full_bundle(tmp / "full"));
    EXPECT_FALSE(tidelane::is_full_bundle(tmp / "incremental"));
    EXPECT_FALSE(tidelane::is_full_bundle(tmp / "other"));
}
