/*
 * Writes ref states as text, reads them back, and holds both directions to the exact format: a
 * header of "key: value" lines, a blank line, then one "id ref" line for each ref. States without
 * the indexed flag are written as version 1. Indexed ones become version 2, which adds sizes,
 * hashes and part lines for the bundle and the LFS archive. parse_ref_state needs the complete
 * text and throws std::runtime_error on a broken rule, while parse_ref_state_header accepts a text
 * cut short and leaves the refs empty.
 */
#include "transfer/ref_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using tidelane::parse_ref_state;
using tidelane::RefState;

namespace {

// 40 and 64 digits are the lengths of SHA-1 and SHA-256 ids in hex. One state may hold both, as
// the first one below does.
const std::string a(40, 'a');
const std::string b(64, 'b');

}  // namespace

TEST(RefState, ReadsBackWhatItWrote) {
    // The second state holds the edge values: the lowest sequence, built on 0, with no bundle, no
    // refs, and a name that has a blank and non-ASCII letters. Blanks are refused in ref names but
    // not here.
    const std::vector<RefState> states = {
        {"core", 7, 6, "core_20261216_101500.bundle", {{"refs/heads/main", a}, {"refs/tags/v1", b}}},
        {"한글 저장소", 1, 0, std::nullopt, {}},
    };
    for (const auto& state : states) {
        const std::string text = tidelane::format_ref_state(state);
        EXPECT_EQ(parse_ref_state(text), state);
        // The header alone, from the start of the file cut anywhere after it.
        RefState header = state;
        // The header parser returns no refs even when some follow. For the first state the cut, 30
        // characters past the blank line, falls inside the 40-digit id. The second state has no
        // refs, so substr simply stops at the end.
        header.refs.clear();
        EXPECT_EQ(tidelane::parse_ref_state_header(text.substr(0, text.find("\n\n") + 2 + 30)), header);
    }
    // Spelled out in full because a round trip alone would still pass if writer and reader changed
    // the format together.
    EXPECT_EQ(tidelane::format_ref_state(states[0]),
              "# tidelane ref state 1\nrepository: core\nsequence: 7\nbuilds-on: 6\n"
              "bundle: core_20261216_101500.bundle\n\n" + a + " refs/heads/main\n" + b + " refs/tags/v1\n");
    EXPECT_EQ(tidelane::ref_state_file_name("core", "20261216_101500"), "core_20261216_101500.refs");
    // State and bundle share the same stem, so only the suffix tells them apart.
    EXPECT_TRUE(tidelane::is_ref_state_name("core_20261216_101500.refs"));
    EXPECT_FALSE(tidelane::is_ref_state_name("core_20261216_101500.bundle"));
}

TEST(RefState, RefusesWhatItDidNotWrite) {
    // A valid header with no bundle, written as "-". Rows that append to it can therefore fail
    // only because of their ref lines.
    const std::string head = "# tidelane ref state 1\nrepository: core\nsequence: 2\nbuilds-on: 1\nbundle: -\n\n";
    struct Row {
        const char* what;
        std::string text;
    };
    // builds-on must lie below sequence, so 2 on 2 is refused. 9223372036854775807 is the largest
    // signed 64-bit value, and counting on from it would overflow. The short id has 39 digits. In
    // the last row another ref stands between the duplicates, so comparing neighbours alone would
    // miss them.
    const std::vector<Row> rows = {
        {"empty", ""},
        {"a bundle", "# v2 git bundle\n" + a + " refs/heads/main\n\n"},
        {"last line not ended", head + a + " refs/heads/main"},
        {"sequence zero", "# tidelane ref state 1\nrepository: core\nsequence: 0\nbuilds-on: 0\nbundle: -\n\n"},
        {"builds on itself", "# tidelane ref state 1\nrepository: core\nsequence: 2\nbuilds-on: 2\nbundle: -\n\n"},
        {"beyond any count", "# tidelane ref state 1\nrepository: core\nsequence: 9223372036854775807\nbuilds-on: 1\nbundle: -\n\n"},
        {"negative", "# tidelane ref state 1\nrepository: core\nsequence: -3\nbuilds-on: 0\nbundle: -\n\n"},
        {"not a number", "# tidelane ref state 1\nrepository: core\nsequence: 2x\nbuilds-on: 1\nbundle: -\n\n"},
        {"bundle not a bundle name", "# tidelane ref state 1\nrepository: core\nsequence: 2\nbuilds-on: 1\nbundle: x\n\n"},
        {"no blank line", "# tidelane ref state 1\nrepository: core\nsequence: 2\nbuilds-on: 1\nbundle: -\n" + a +
                              " refs/heads/main\n"},
        {"short id", head + a.substr(1) + " refs/heads/main\n"},
        {"upper-case id", head + std::string(40, 'A') + " refs/heads/main\n"},
        {"not under refs/", head + a + " HEAD\n"},
        {"a blank in the name", head + a + " refs/heads/two words\n"},
        {"a control character in the name", head + a + " refs/heads/\x1b[2J\n"},
        {"a ref twice", head + a + " refs/heads/main\n" + a + " refs/heads/main\n"},
        {"a ref twice, apart", head + a + " refs/heads/main\n" + a + " refs/heads/dev\n" + a + " refs/heads/main\n"},
    };
    for (const auto& row : rows) EXPECT_THROW(parse_ref_state(row.text), std::runtime_error) << row.what;
    // Out of name order but each once: read as written.
    const RefState unordered = parse_ref_state(head + a + " refs/heads/main\n" + a + " refs/heads/dev\n");
    // main before dev is not sorted order, so duplicates cannot be found by relying on sorted
    // input.
    EXPECT_EQ(unordered.refs, (tidelane::RefMap{{"refs/heads/main", a}, {"refs/heads/dev", a}}));
}

TEST(RefState, IndexedStatesCarryTheBundlesIdentity) {
    // 64 hex digits is the form of a SHA-256. The parser sees only this text and not the bundle's
    // bytes, so any digits of that form will do.
    const std::string s1(64, '1'), s2(64, '2'), whole(64, '3');
    RefState parted{"core", 3, 2, "core_20261216_101500.dat", {{"refs/heads/main", a}}};
    parted.indexed = true;
    // Must equal the sum of the part sizes below, 20 + 10. The refused rows further down try 31
    // with the same parts.
    parted.bundle_size = 30;
    parted.bundle_sha256 = whole;
    parted.parts = {{"core_20261216_101500_part001.dat", 20, s1}, {"core_20261216_101500_part002.dat", 10, s2}};
    // Indexed but without a bundle: it is still written as version 2, and neither size nor hash is
    // needed.
    RefState refs_only{"core", 4, 3, std::nullopt, {{"refs/heads/main", a}}};
    refs_only.indexed = true;
    for (const auto& state : {parted, refs_only}) {
        const std::string text = tidelane::format_ref_state(state);
        EXPECT_TRUE(text.starts_with("# tidelane ref state 2\n")) << text;
        EXPECT_TRUE(tidelane::starts_like_ref_state(text));
        EXPECT_EQ(parse_ref_state(text), state);
    }
    // A head read that ends among the part lines still gives the header's first fields.
    const std::string text = tidelane::format_ref_state(parted);
    // The cut falls inside the second part's file name, so size, hash and the first part line are
    // complete and the last line is broken. The header parser must not throw on it.
    const RefState head = tidelane::parse_ref_state_header(text.substr(0, text.find("part002")));
    EXPECT_EQ(head.sequence, 3);
    EXPECT_EQ(head.bundle_sha256, whole);

    // Valid up to the bundle line; each row supplies the remaining header lines and the closing
    // blank line.
    const std::string top = "# tidelane ref state 2\nrepository: core\nsequence: 3\nbuilds-on: 2\nbundle: b.dat\n";
    // A single part is refused although its 20 bytes match the total, since a split bundle has at
    // least two. The empty parts add up as well, 0 + 0 = 0, so only the rule against empty parts
    // catches them. A blank in a part name would shift the fields after it.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"no size", top + "\n"},
        {"hash not hex", top + "bundle-size: 30\nbundle-sha256: " + std::string(64, 'x') + "\n\n"},
        {"parts do not add up", top + "bundle-size: 31\nbundle-sha256: " + whole + "\npart: p1.dat 20 " + s1 +
                                    "\npart: p2.dat 10 " + s2 + "\n\n"},
        {"one part alone", top + "bundle-size: 20\nbundle-sha256: " + whole + "\npart: p1.dat 20 " + s1 + "\n\n"},
        {"empty part", top + "bundle-size: 0\nbundle-sha256: " + whole + "\npart: p1.dat 0 " + s1 + "\npart: p2.dat 0 " +
                           s2 + "\n\n"},
        {"part name with a blank", top + "bundle-size: 30\nbundle-sha256: " + whole + "\npart: p 1.dat 20 " + s1 +
                                       "\npart: p2.dat 10 " + s2 + "\n\n"},
    };
    for (const auto& [what, bad] : refused) EXPECT_THROW(parse_ref_state(bad), std::runtime_error) << what;
}

TEST(RefState, ListsTheLfsArchiveAsItListsTheBundle) {
    const std::string s1(64, '1'), s2(64, '2'), whole(64, '3'), archive(64, '4');
    // Version 1 carries the archive's name alone, without size, hash or parts.
    RefState plain{"core", 5, 4, "core_20261216_101500.bundle", {{"refs/heads/main", a}}};
    plain.lfs_archive = "core_20261216_101500_lfs.tar";
    // The bundle is whole while the archive is split, so the two part lists must be kept apart.
    // The archive's parts add up to its size, 20 + 10 = 30.
    RefState indexed{"core", 6, 5, "core_20261216_101600.dat", {{"refs/heads/main", a}}};
    indexed.indexed = true;
    indexed.bundle_size = 30;
    indexed.bundle_sha256 = whole;
    indexed.lfs_archive = "core_20261216_101600_lfs.dat";
    indexed.lfs_archive_size = 30;
    indexed.lfs_archive_sha256 = archive;
    indexed.lfs_archive_parts = {{"core_20261216_101600_lfs_part001.dat", 20, s1},
                                 {"core_20261216_101600_lfs_part002.dat", 10, s2}};
    // An archive can travel without a bundle. Its empty part list means one whole file of 10
    // bytes.
    RefState archive_alone{"core", 7, 6, std::nullopt, {{"refs/heads/main", a}}};
    archive_alone.indexed = true;
    archive_alone.lfs_archive = "core_20261216_101700_lfs.dat";
    archive_alone.lfs_archive_size = 10;
    archive_alone.lfs_archive_sha256 = archive;
    for (const auto& state : {plain, indexed, archive_alone}) {
        const std::string text = tidelane::format_ref_state(state);
        EXPECT_EQ(parse_ref_state(text), state) << text;
        RefState header = state;
        header.refs.clear();
        // The cut comes right after the blank line, the shortest text that holds the full header.
        EXPECT_EQ(tidelane::parse_ref_state_header(text.substr(0, text.find("\n\n") + 2)), header) << text;
    }
    // The lfs-archive line follows the bundle line and appears only when an archive is set; the
    // exact text in the first test has none.
    EXPECT_EQ(tidelane::format_ref_state(plain),
              "# tidelane ref state 1\nrepository: core\nsequence: 5\nbuilds-on: 4\n"
              "bundle: core_20261216_101500.bundle\nlfs-archive: core_20261216_101500_lfs.tar\n\n" + a +
                  " refs/heads/main\n");
    // A head read that ends among the archive's lines still gives the fields before them.
    const std::string text = tidelane::format_ref_state(indexed);
    // The bundle's hash is written before the archive's size, so it survives this cut.
    EXPECT_EQ(tidelane::parse_ref_state_header(text.substr(0, text.find("lfs-archive-size"))).bundle_sha256, whole);

    // With no bundle, the refusals below can come only from the archive's lines.
    const std::string top = "# tidelane ref state 2\nrepository: core\nsequence: 3\nbuilds-on: 2\nbundle: -\n";
    // "g" is the first letter past the hex digits, and 20 + 10 falls one short of 31. The last row
    // uses version 1, so the rule on blanks holds there too.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"indexed archive without size", top + "lfs-archive: x_lfs.dat\n\n"},
        {"archive hash not hex", top + "lfs-archive: x_lfs.dat\nlfs-archive-size: 3\nlfs-archive-sha256: " +
                                     std::string(64, 'g') + "\n\n"},
        {"archive parts do not add up", top + "lfs-archive: x_lfs.dat\nlfs-archive-size: 31\nlfs-archive-sha256: " +
                                            archive + "\nlfs-archive-part: p1.dat 20 " + s1 +
                                            "\nlfs-archive-part: p2.dat 10 " + s2 + "\n\n"},
        {"archive name with a blank", "# tidelane ref state 1\nrepository: core\nsequence: 3\nbuilds-on: 2\nbundle: -\n"
                                      "lfs-archive: x lfs.tar\n\n"},
    };
    for (const auto& [what, bad] : refused) EXPECT_THROW(parse_ref_state(bad), std::runtime_error) << what;
}
