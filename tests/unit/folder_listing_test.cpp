/*
 * Builds a small tree on disk, a file and a folder with a file inside plus a symbolic link to
 * each, and compares what list_folder returns with a fixed table of paths and kinds.
 */
#include "platform/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

namespace fs = std::filesystem;
using tidelane::platform::FolderEntry;

TEST(FolderListing, ListsEachEntryOnceAndNeverFollowsALink) {
    testutil::TempDir tmp;
    testutil::write_file(tmp / "a.bundle", "x");
    fs::create_directory(tmp / "inner");
    testutil::write_file(tmp / "inner" / "deeper.bundle", "x");
    fs::create_symlink(tmp / "a.bundle", tmp / "link.bundle");
    fs::create_directory_symlink(tmp / "inner", tmp / "link-folder");
    auto entries = tidelane::platform::list_folder(tmp.path());
    // A directory listing comes in no set order, so it is sorted by path to match the table index
    // by index.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    // Four, not five: deeper.bundle lies one level down and must not show up. The assertion ends
    // the test on a mismatch because the loop indexes entries by the table's length.
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::pair<fs::path, FolderEntry::Kind>> expected = {
        {tmp / "a.bundle", FolderEntry::Kind::regular},
        {tmp / "inner", FolderEntry::Kind::folder},
        {tmp / "link-folder", FolderEntry::Kind::other},
        {tmp / "link.bundle", FolderEntry::Kind::other},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].path, expected[i].first);
        EXPECT_EQ(entries[i].kind, expected[i].second) << entries[i].path;
    }
    EXPECT_THROW(tidelane::platform::list_folder(tmp / "absent"), fs::filesystem_error);
}
