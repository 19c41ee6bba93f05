// Files that another program holds open, under wine: deleting, replacing and opening wait out a
// hold of 2 s; beyond the wait, the manifest gives a clear error (never an empty manifest in its
// place) and the clean-up a warning for the old bundle, which the next run deletes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../unit/log_capture.h"
#include "platform/atomic_file.h"
#include "platform/held_file.h"
#include "platform/regular_file.h"
#include "transfer/manifest.h"
#include "transfer/old_bundle_cleanup.h"
#include "util/local_clock.h"
#include "windows_test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tidelane::ManifestManager;
using tidelane::RefMap;
using namespace tidelane::platform;

using Folder = wintest::TempDir;
using wintest::read_all;

// Held as a scanner or a backup holds a file, with the given sharing (never delete sharing), by a
// handle that a second thread closes after `hold`. Windows treats a handle of this process alike.
class HeldFile {
public:
    // The handle is opened in the initialiser list before the thread starts, and the thread closes
    // it when `hold` has passed. An open that fails leaves INVALID_HANDLE_VALUE, which the thread
    // does not close.
    HeldFile(const fs::path& file, DWORD share, std::chrono::milliseconds hold)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)),
          release_([this, hold] {
              std::this_thread::sleep_for(hold);
              if (held()) CloseHandle(handle_);
          }) {}
    // Leaving the scope blocks until the hold is over, so code after a holder's block finds the
    // file free again. A holder of 8 s therefore makes its block last about 8 s.
    ~HeldFile() { release_.join(); }
    // The thread keeps a pointer to this object, so the object must stay where it was built;
    // declaring the copy operations also rules out implicit moves.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Tells whether the open succeeded, not whether the file is held right now: the value stays
    // true after the thread has closed the handle.
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    // Must stay declared before `release_`: members are initialised in this order, and the thread
    // reads the handle.
    HANDLE handle_;
    std::thread release_;
};
constexpr DWORD kExclusive = 0;
// Others may read and write the file, but deleting it or renaming another file over it is refused.
constexpr DWORD kNoDeleteSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The level comes first in each line, so with_prefix("warning") picks out the warnings.
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l %n: %v") {}
};

// Does not shorten the wait for a held manifest: the tests below pass it and still expect a hold
// of 2 s to be waited out.
constexpr auto kAtOnce = std::chrono::seconds(0);

// Another program holding a file for 2 s is waited out; holding it beyond the wait fails with
// its error, which says so.
TEST(HeldFile, DeleteReplaceAndOpenWaitWhileAnotherProgramHoldsTheFile) {
    const struct {
        const char* what;
        // "open" needs kExclusive, since a holder that shares reading would let it succeed at
        // once.
        DWORD share;  // what the holder lets others do
        std::function<void(const fs::path&, std::chrono::milliseconds)> act;
        std::function<bool(const fs::path&)> done;
    } cases[] = {
        {"delete", kNoDeleteSharing, [](const fs::path& f, auto wait) { remove_file(f, wait); },
         [](const fs::path& f) { return !fs::exists(f); }},
        {"replace", kNoDeleteSharing,
         [](const fs::path& f, auto wait) {
             // Only the commit meets the holder, so only it takes the wait.
             AtomicFile replacement(f);
             replacement.write("new");
             replacement.commit(wait);
         },
         [](const fs::path& f) { return read_all(f) == "new"; }},
        {"open", kExclusive, [](const fs::path& f, auto wait) { EXPECT_TRUE(open_regular_file(f, wait)); },
         [](const fs::path&) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool beyond : {false, true}) {
            // Declared before the holder, so it is destroyed after it, when the handle is closed
            // and the folder can be removed.
            Folder dir;
            const fs::path file = dir / "번들 1.bundle";
            { std::ofstream(file, std::ios::binary) << "old"; }
            HeldFile holder(file, c.share, beyond ? 3s : 2s);
            // Without a real hold the action would succeed at once and the case would prove
            // nothing.
            ASSERT_TRUE(holder.held());
            const auto started = std::chrono::steady_clock::now();
            if (!beyond) {
                c.act(file, kHeldFileWait);
                // The clock starts slightly after the hold does, so the bound is 1.5 s and not the
                // full 2 s.
                EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "the hold was waited out";
                EXPECT_TRUE(c.done(file));
                continue;
            }
            try {
                c.act(file, 500ms);
                ADD_FAILURE() << "no failure while held";
            } catch (const fs::filesystem_error& e) {
                EXPECT_TRUE(held_by_another_program(e.code())) << e.code().value();
                // Giving up after 500 ms must come well before the holder lets go at 3 s; a later
                // error would mean the wait was not kept.
                EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
            }
        }
    }
}

TEST(HeldManifest, AHoldOf2sIsWaitedOutWhenReadingAndWriting) {
    Folder shared;
    // Gives the manifest an entry that would be missing if a later load started empty.
    ManifestManager(shared.path(), kAtOnce).update_repo_fetch("a", "a_1.bundle", "full", RefMap{});
    LogCapture log;
    {
        HeldFile holder(shared / "manifest.json", kExclusive, 2s);
        ManifestManager store(shared.path(), kAtOnce);
        ASSERT_NE(store.get_repo_state("a"), nullptr) << "read, not started empty";
    }
    {
        HeldFile holder(shared / "manifest.json", kNoDeleteSharing, 2s);
        // This sharing lets the manifest be read at once, so the hold is met when the save
        // replaces the file.
        ManifestManager(shared.path(), kAtOnce).update_repo_fetch("b", "b_1.bundle", "full", RefMap{});
    }
    const std::string text = read_all(shared / "manifest.json");
    // Finding the first bundle beside the second shows that the save built on the loaded manifest.
    EXPECT_NE(text.find("a_1.bundle"), std::string::npos) << text;
    EXPECT_NE(text.find("b_1.bundle"), std::string::npos) << text;
    EXPECT_EQ(log.with_prefix("warning").size(), 0u) << log.text();
}

TEST(HeldManifest, AHoldBeyondTheWaitIsAClearErrorAndNeverAnEmptyManifest) {
    Folder shared;
    ManifestManager(shared.path(), kAtOnce).update_repo_fetch("a", "a_1.bundle", "full", RefMap{});
    const std::string before = read_all(shared / "manifest.json");
    const std::string shown = (shared / "manifest.json").string();
    LogCapture log;
    {
        HeldFile holder(shared / "manifest.json", kExclusive, 8s);
        try {
            ManifestManager store(shared.path(), kAtOnce);
            ADD_FAILURE() << "loaded while held";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests for a prefix; the system's own error text follows it and
            // is not compared.
            EXPECT_EQ(std::string(e.what()).rfind("manifest를 읽을 수 없어 중단합니다 (초기화하지 않습니다): " + shown + ": ", 0), 0u)
                << e.what();
        }
    }
    {
        // Loaded before the hold begins, so the failure can come only from the save.
        ManifestManager store(shared.path(), kAtOnce);
        HeldFile holder(shared / "manifest.json", kNoDeleteSharing, 8s);
        try {
            store.update_repo_fetch("b", "b_1.bundle", "full", RefMap{});
            ADD_FAILURE() << "written while held";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("manifest를 저장하지 못했습니다: " + shown + " (cannot rename: ", 0), 0u)
                << e.what();
        }
        // The update that did not reach the disk stays listed under its repository.
        EXPECT_EQ(store.unsaved_repos(), std::vector<std::string>{"b"});
    }
    EXPECT_EQ(read_all(shared / "manifest.json"), before);
    EXPECT_EQ(log.with_prefix("warning").size(), 0u) << log.text();
}

TEST(HeldBundle, TheCleanUpWaitsOutAShortHoldAndLeavesALongOneWithAWarning) {
    Folder bundles;
    const fs::path repo = bundles.path() / "r";
    fs::create_directories(repo);
    for (const char* name : {"r_1.bundle", "r_2.bundle"}) {
        std::ofstream(repo / name, std::ios::binary) << "x";
        std::ofstream(fs::path(repo / name).concat(".sha256"), std::ios::binary) << "x";
        // Only the bundles are made 40 days old, past the cutoff of 30; their .sha256 files keep
        // the current time.
        fs::last_write_time(repo / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    }
    const auto cutoff = tidelane::util::local_now() - 30 * tidelane::util::kMicrosPerDay;
    LogCapture log;
    {
        HeldFile holder(repo / "r_1.bundle", kNoDeleteSharing, 8s);
        // Both bundles are old enough, but only r_2.bundle can be deleted, so the count is 1.
        EXPECT_EQ(tidelane::remove_bundles_older_than(bundles.path(), cutoff, false), 1);
    }
    const auto warnings = log.with_prefix("warning");
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_EQ(warnings[0].rfind("warning tidelane.fetcher: 파일을 삭제하지 못해 다음 실행으로 미룹니다: " +
                                    (repo / "r_1.bundle").string() + ": ",
                                0),
              0u)
        << warnings[0];
    EXPECT_TRUE(fs::exists(repo / "r_1.bundle.sha256")) << "kept with its bundle";
    EXPECT_FALSE(fs::exists(repo / "r_2.bundle"));
    // Drops the first run's warning, so the check below sees the second run alone.
    log.clear();
    {
        HeldFile holder(repo / "r_1.bundle", kNoDeleteSharing, 2s);
        // The bundle and its .sha256 file both go, yet the count is 1: it counts bundles.
        EXPECT_EQ(tidelane::remove_bundles_older_than(bundles.path(), cutoff, false), 1);
    }
    EXPECT_EQ(log.with_prefix("warning").size(), 0u) << log.text();
    EXPECT_FALSE(fs::exists(repo / "r_1.bundle"));
    EXPECT_FALSE(fs::exists(repo / "r_1.bundle.sha256"));
}

}  // namespace
