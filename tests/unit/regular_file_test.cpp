/*
 * Writes files of random bytes and compares them with what the whole-file and head readers return.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/regular_file.h"
#include "test_util.h"

namespace {

using tidelane::platform::read_regular_file;
using tidelane::platform::read_regular_file_head;

TEST(RegularFile, ReadsEveryByteUpToTheLimitAndRefusesMore) {
    testutil::TempDir dir;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    // Covers the empty file and both sides of the 64 KiB boundary.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{300001}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        const auto file = dir / "f";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the reads.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(read_regular_file(file, size), bytes);
        EXPECT_EQ(read_regular_file_head(file, size / 2), bytes.substr(0, size / 2));
        EXPECT_EQ(read_regular_file_head(file, size + 10), bytes);
        // At size 0, size - 1 would wrap to the largest size_t and refuse nothing.
        if (size > 0) {
            EXPECT_THROW(read_regular_file(file, size - 1), std::filesystem::filesystem_error);
        }
    }
}

}  // namespace
