/*
 * Checks that LFS objects survive the trip through a tar archive, and that a bad archive leaves
 * nothing behind. Stores are built from short texts, written out with write_lfs_archive() and read
 * back into another folder with store_lfs_archive(). The damage cases start from one good archive
 * and patch single header fields at their ustar offsets, recomputing the checksum where it would
 * otherwise hide the check being tested. The last test covers how archive names are derived and
 * recognised.
 */
#include "transfer/lfs_archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "test_util.h"

namespace {

using namespace tidelane;
namespace fs = std::filesystem;

// An object's oid is the SHA-256 of its content in hex, so tests can compute the name an object
// must have.
std::string sha256_of(const std::string& content) {
    platform::Sha256 hash;
    hash.update(content.data(), content.size());
    return hash.hex_digest();
}

// A store of `contents` as git-lfs lays it out, with the oids.
std::vector<LfsObjectFile> make_store(const fs::path& lfs_dir, const std::vector<std::string>& contents) {
    // The result keeps the order of `contents`, so objects[1] is the second text and also the
    // second entry of an archive written from it.
    std::vector<LfsObjectFile> objects;
    for (const auto& content : contents) {
        const std::string oid = sha256_of(content);
        const fs::path file = lfs_object_path(lfs_dir, oid);
        fs::create_directories(file.parent_path());
        testutil::write_file(file, content);
        objects.push_back({oid, file});
    }
    return objects;
}

// Recomputes a ustar header's checksum after a change.
void fix_checksum(std::string& tar, std::size_t header) {
    // The checksum field is 8 bytes at offset 148 and counts as spaces while the header is summed,
    // so it has to be blanked before the loop.
    std::memset(tar.data() + header + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[header + i]);
    // Six octal digits always suffice: 512 bytes of 255 give 130560, which is 377000 in octal. A
    // NUL follows the digits, and the last byte keeps its space.
    const std::string field = fmt::format("{:06o}", sum);
    std::memcpy(tar.data() + header + 148, field.data(), 6);
    tar[header + 154] = '\0';
}

std::size_t files_below(const fs::path& dir) {
    std::size_t count = 0;
    // Iterating a missing folder would throw, and a store that was never created should count as
    // empty.
    if (!fs::exists(dir)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) count += entry.is_regular_file();
    return count;
}

TEST(LfsArchive, CarriesObjectsIntoAnotherStoreUnderTheirOids) {
    testutil::TempDir tmp;
    // 3 MiB and 7 bytes leaves 7 bytes in the last 512-byte block, so 505 bytes of padding are
    // needed. The empty string beside it covers an entry that has no data at all.
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    const auto objects = make_store(tmp / "from", {"one\n", big, ""});
    const fs::path archive = tmp / "a_lfs.tar";
    const std::uint64_t size = write_lfs_archive(objects, archive);
    EXPECT_EQ(size, fs::file_size(archive));
    EXPECT_EQ(size % 512, 0u);
    // Readable by any tar: the layout of git-lfs's store.
    const std::string listing = testutil::sh("tar -tf " + testutil::q(archive.string()));
    EXPECT_NE(listing.find("lfs/objects/" + objects[1].oid.substr(0, 2) + "/" + objects[1].oid.substr(2, 2) + "/" +
                           objects[1].oid),
              std::string::npos) << listing;

    const auto stored = store_lfs_archive(archive, tmp / "to");
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& object : objects)
        EXPECT_EQ(testutil::read_file(lfs_object_path(tmp / "to", object.oid)), testutil::read_file(object.file));
    // Stored again: nothing changes, nothing fails.
    EXPECT_EQ(store_lfs_archive(archive, tmp / "to").size(), 3u);
    // Still three files after the second store, so neither duplicates nor temporary files remain.
    EXPECT_EQ(files_below(tmp / "to"), 3u);
}

TEST(LfsArchive, TheWriterRefusesAnObjectThatIsNotWhatItsNameSays) {
    testutil::TempDir tmp;
    auto objects = make_store(tmp / "from", {"good\n", "bad\n"});
    // The content changes after its oid was computed, so the file no longer matches its name while
    // the first object is still good.
    testutil::write_file(objects[1].file, "changed\n");
    try {
        write_lfs_archive(objects, tmp / "a_lfs.tar");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(objects[1].oid), std::string::npos) << e.what();
    }
    // The first object may already have been written when the second fails, so this checks that no
    // partial archive is left.
    EXPECT_FALSE(fs::exists(tmp / "a_lfs.tar"));
}

TEST(LfsArchive, ADamagedForeignOrCutArchiveStoresNothing) {
    testutil::TempDir tmp;
    const auto objects = make_store(tmp / "from", {"first object\n", "second object\n"});
    write_lfs_archive(objects, tmp / "good.tar");
    const std::string good = testutil::read_file(tmp / "good.tar");
    const std::size_t second = 1024;  // the second entry's header: one header and one block before it
    const std::string other = sha256_of("elsewhere");
    // Takes the archive by value, so `good` stays intact for the other cases. The whole 100-byte
    // name field is cleared first, so that no tail of the old name survives a shorter one, and the
    // checksum is fixed so that the name alone is wrong.
    const auto rename = [&](std::string tar, const std::string& name) {
        std::memset(tar.data() + second, 0, 100);
        std::memcpy(tar.data() + second, name.data(), std::min<std::size_t>(name.size(), 100));
        fix_checksum(tar, second);
        return tar;
    };
    struct Case {
        const char* what;
        std::function<std::string()> make;
    };
    // Each case leaves the first entry intact and does its damage after it, so an object stored
    // too early would show up in the file count below.
    const std::vector<Case> cases = {
        {"a content byte changed", [&] { std::string t = good; t[second + 512] ^= 1; return t; }},
        {"cut in the second object", [&] { return good.substr(0, second + 512 + 5); }},
        {"no end blocks", [&] { return good.substr(0, good.size() - 1024); }},
        {"data after the end", [&] { return good + std::string(511, '\0') + "x"; }},
        {"header checksum wrong", [&] { std::string t = good; t[second + 200] = 'z'; return t; }},
        {"a climbing name", [&] { return rename(good, "lfs/objects/../../../../etc/" + objects[1].oid); }},
        {"a name outside the store", [&] { return rename(good, "hooks/pre-push"); }},
        {"folders that do not match the oid",
         [&] { return rename(good, "lfs/objects/00/00/" + objects[1].oid); }},
        {"an upper-case oid", [&] {
             std::string oid = objects[1].oid;
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF.
             for (auto& c : oid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return rename(good, "lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid);
         }},
        {"another object's name", [&] { return rename(good, "lfs/objects/" + other.substr(0, 2) + "/" + other.substr(2, 2) + "/" + other); }},
        {"the same object twice", [&] { return rename(good, "lfs/objects/" + objects[0].oid.substr(0, 2) + "/" +
                                                                objects[0].oid.substr(2, 2) + "/" + objects[0].oid); }},
        {"a symbolic link", [&] {
             std::string t = good;
             // Offset 156 is the entry's type, and '2' marks a symbolic link.
             t[second + 156] = '2';
             fix_checksum(t, second);
             return t;
         }},
        {"a size beyond the file", [&] {
             std::string t = good;
             // The size field at offset 124 is octal: 77777 is 32767 bytes, far more than this
             // small archive holds.
             std::memcpy(t.data() + second + 124, "00000077777", 11);
             fix_checksum(t, second);
             return t;
         }},
        {"not ustar", [&] {
             std::string t = good;
             // Offset 257 holds the format's magic, which is "ustar" and a NUL; these six bytes
             // replace it exactly.
             std::memcpy(t.data() + second + 257, "gnutar", 6);
             fix_checksum(t, second);
             return t;
         }},
    };
    for (const auto& c : cases) {
        const fs::path archive = tmp / "bad.tar";
        testutil::write_file(archive, c.make());
        const fs::path store = tmp / "store";
        EXPECT_THROW(store_lfs_archive(archive, store), std::runtime_error) << c.what;
        // The store folder is shared by all cases, so a file left by one would also fail those
        // after it.
        EXPECT_EQ(files_below(store), 0u) << c.what;
        EXPECT_EQ(files_below(tmp / "etc"), 0u) << c.what;
    }
}

TEST(LfsArchive, NamesFollowTheTransferFile) {
    // The extension is replaced by the second argument and `_lfs` goes before it. A `_full` in the
    // name stays, and a .refs file gives the same archive name as a .bundle with the same stem.
    EXPECT_EQ(lfs_archive_name("core_20261216_101500.bundle", "tar"), "core_20261216_101500_lfs.tar");
    EXPECT_EQ(lfs_archive_name("core_20261216_101500_full.dat", "dat"), "core_20261216_101500_full_lfs.dat");
    EXPECT_EQ(lfs_archive_name("core_20261216_101500.refs", "tar"), "core_20261216_101500_lfs.tar");
    EXPECT_TRUE(is_lfs_archive_name("core_20261216_101500_lfs.tar"));
    // A part number may follow `_lfs`, and letter case does not matter; a part number without
    // `_lfs`, as in the last check, is not enough.
    EXPECT_TRUE(is_lfs_archive_name("core_20261216_101500_LFS_part002.DAT"));
    EXPECT_FALSE(is_lfs_archive_name("core_20261216_101500.bundle"));
    EXPECT_FALSE(is_lfs_archive_name("core_20261216_101500_part001.dat"));
}

}  // namespace
