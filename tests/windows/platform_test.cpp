// The platform layer's Windows side, run under wine. The test program doubles as the child
// program of the runner tests: started with "child <mode> ...", it plays one part and exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/file_stat.h"
#include "platform/file_tree.h"
#include "platform/folder_listing.h"
#include "platform/hashing_copy.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/system_path.h"
#include "platform/text_decode.h"
#include "platform/wide_text_windows.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;
using namespace tidelane::platform;
using namespace std::chrono_literals;

namespace {

// The runner tests start this same executable again, so its own path serves as the program to run.
std::string self_path() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return narrow(std::wstring_view(buffer, n));
}

// Puts "child" before the given arguments, which is what wmain looks for: child({"echo"}) runs
// this program with "child echo". The default limit of 60 s keeps a stuck child from hanging the
// tests.
ProcessSpec child(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    ProcessSpec job;
    job.program = self_path();
    job.args = {"child"};
    job.args.insert(job.args.end(), args.begin(), args.end());
    job.timeout = timeout;
    return job;
}

using wintest::from_utf8;
using wintest::read_all;
using wintest::TempDir;

// Waits up to `wait_ms` for the process to end. An id that can no longer be opened counts as
// ended, since the process may be gone before the call.
bool process_ended(DWORD pid, DWORD wait_ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The child's parts.
int run_child(int argc, wchar_t** argv) {
    // Skips the program's name and "child", so args[0] is the mode and args[1] its first
    // parameter. wmain calls this only with at least three arguments, so the mode is present.
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) args.push_back(narrow(argv[i]));
    const std::string mode = args.at(0);
    if (mode == "streams") {
        // Both streams well beyond a pipe's buffer, interleaved, so a runner that reads them one
        // after the other stalls the child.
        const std::size_t size = std::stoul(args.at(1));
        const std::string block(4096, 'o');
        const std::string other(4096, 'e');
        // Writes whole blocks, so a size that is not a multiple of 4096 is rounded up: 5000 gives
        // 8192 bytes on each stream.
        for (std::size_t done = 0; done < size; done += block.size()) {
            fwrite(block.data(), 1, block.size(), stdout);
            fwrite(other.data(), 1, other.size(), stderr);
        }
        // An uncommon status, so the test can tell that the child's own exit code came through.
        return 3;
    }
    if (mode == "echo") {
        // Reads until end of input, so the child finishes only if the runner closes its end of the
        // pipe after the last byte.
        std::string in((std::istreambuf_iterator<char>(std::cin)), {});
        std::cout << "got:" << in.size() << ":" << in.substr(0, 16);
        return 0;
    }
    if (mode == "args") {
        // The brackets show where each argument begins and ends, so an empty one still appears as
        // "[]" and a split one as two pairs.
        for (std::size_t i = 1; i < args.size(); ++i) std::cout << "[" << args[i] << "]";
        const wchar_t* probe = _wgetenv(L"TIDELANE_PROBE");
        std::cout << "{" << (probe ? narrow(probe) : "") << "}";
        return 0;
    }
    if (mode == "sleep") {
        Sleep(static_cast<DWORD>(std::stoul(args.at(1))));
        return 0;
    }
    if (mode == "spawn") {
        // Leaves a grandchild that sleeps long and holds the output pipes; its id goes to a file.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Together with the inherited handles, this gives the grandchild the same output pipes, so
        // they stay open after the child has exited.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        // CreateProcessW may write to the command line, so it needs a modifiable string. The
        // quotes keep a program path with spaces in one piece.
        std::wstring line = L"\"" + widen(self_path()) + L"\" child sleep 60000";
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info))
            return 9;
        // The temporary stream is closed at the end of this statement, so the id is in the file
        // before the child exits.
        std::ofstream(from_utf8(args.at(1))) << info.dwProcessId;
        return 0;
    }
    if (mode == "hold") {
        // Holds a lock for a while, for a test of the program run beside it.
        const FileLock lock = FileLock::try_exclusive(from_utf8(args.at(1)));
        // std::endl flushes, so a program waiting for this word sees it while the lock is held and
        // not only at exit.
        std::cout << (lock.held() ? "held" : "refused") << std::endl;
        Sleep(static_cast<DWORD>(std::stoul(args.at(2))));
        return lock.held() ? 0 : 1;
    }
    if (mode == "hold-file") {
        // Holds a file open as a scanner or a backup would: "read" shares reading only, "none"
        // shares nothing; for a test of the program run beside it.
        const DWORD share = args.at(3) == "read" ? FILE_SHARE_READ : 0;
        // Neither mode shares deletion, so removing or replacing the file fails for as long as
        // this handle is open.
        HANDLE file = CreateFileW(from_utf8(args.at(1)).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        std::cout << (file != INVALID_HANDLE_VALUE ? "held" : "refused") << std::endl;
        Sleep(static_cast<DWORD>(std::stoul(args.at(2))));
        // The condition covers both the open and the close: the status is 0 only if the file was
        // opened and its handle then closed without error.
        return file != INVALID_HANDLE_VALUE && CloseHandle(file) ? 0 : 1;
    }
    if (mode == "lock") {
        const FileLock lock = FileLock::try_exclusive(from_utf8(args.at(1)));
        // Prints the state and the note in one line, as in "busy|PID 1, fetch". The note is read
        // even when the lock is refused, as that is how a second process learns who holds it.
        std::cout << (lock.held() ? "held" : lock.state() == FileLock::State::busy ? "busy" : "unavailable") << "|"
                  << lock.read_note();
        return 0;
    }
    // An unknown mode ends with a status that no other part returns.
    return 2;
}

}  // namespace


// libstdc++ takes "\\server\share" and "\\?\C:\" for paths on the current drive; these give the
// system's reading.
TEST(SystemPath, LongPathFormsAndNetworkSharesKeepTheirRoot) {
    // The long-path prefix is dropped where an ordinary form exists, in either case of "unc" and
    // with either slash. A volume name has no such form and keeps its prefix.
    const std::vector<std::pair<std::string, std::wstring>> texts = {
        {"\\\\?\\C:\\tidelane\\mirrors", L"C:\\tidelane\\mirrors"},
        {"\\\\?\\unc\\server\\share\\x", L"\\\\server\\share\\x"},
        {"//?/D:/x", L"D:/x"},
        {"\\\\?\\Volume{1}\\x", L"\\\\?\\Volume{1}\\x"},
        {"\\\\server\\share", L"\\\\server\\share"},
        {"C:\\한글 폴더", L"C:\\한글 폴더"},
    };
    for (const auto& [text, wide] : texts) EXPECT_EQ(path_from_utf8(text).native(), wide) << text;

    // Dot parts are resolved and forward slashes turned round, while a trailing separator stays
    // and ".." does not eat into the share's name.
    const std::vector<std::pair<std::wstring, std::wstring>> absolute = {
        {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
        {L"Z:\\a\\.\\b\\", L"Z:\\a\\b\\"},
        {L"Z:/a/b", L"Z:\\a\\b"},
    };
    for (const auto& [path, result] : absolute) EXPECT_EQ(absolute_path(path).native(), result) << narrow(path);

    const fs::path base = L"Z:\\conf";
    // A relative path is appended as it stands, with ".." left in. An absolute one replaces the
    // base, and one that starts with a single backslash takes only the base's drive.
    const std::vector<std::pair<std::wstring, std::wstring>> joined = {
        {L"rel", L"Z:\\conf\\rel"},
        {L"..\\up", L"Z:\\conf\\..\\up"},
        {L"C:\\abs", L"C:\\abs"},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
        {L"\\top", L"Z:\\top"},
    };
    for (const auto& [path, result] : joined) EXPECT_EQ(path_from(base, path).native(), result) << narrow(path);

    // A folder named in the long-path form is made, listed and found again.
    TempDir tmp;
    const fs::path folder = path_from_utf8("\\\\?\\" + narrow(absolute_path(tmp.path() / L"긴 경로").native()));
    fs::create_directories(folder / L"inner");
    EXPECT_EQ(absolute_path(folder), folder);
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
    EXPECT_EQ(names, std::vector<std::wstring>{L"inner"});
}

TEST(WindowsFolderListing, AFolderPastTheOldLengthLimitListsItselfNotAnother) {
    TempDir tmp;
    // The raw Windows calls below use this prefixed form to get past the length limit; `folder`
    // follows the same path without the prefix and is what list_folder is given.
    std::wstring long_form = L"\\\\?\\" + absolute_path(tmp.path()).native();
    fs::path folder = tmp.path();
    for (int level = 0; level < 8; ++level) {
        // Each level adds 44 characters (a separator, 40 letters and 3 more), so eight levels add
        // 352, well past MAX_PATH (260).
        const std::wstring part = L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + level)) + L" 폴더";
        long_form += part;
        folder += part;
        ASSERT_TRUE(CreateDirectoryW(long_form.c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(folder.native().size(), 300u);
    const HANDLE file = CreateFileW((long_form + L"\\x.bundle").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(CreateDirectoryW((long_form + L"\\inner").c_str(), nullptr));
    auto entries = list_folder(folder);
    // The order of a listing is not relied on; sorted by path, "inner" comes before "x.bundle".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(entries.size(), 2u);
    // Entries carry the folder's path as the caller gave it, without the long-path prefix.
    EXPECT_EQ(entries[0].path, folder / L"inner");
    EXPECT_EQ(entries[0].kind, FolderEntry::Kind::folder);
    EXPECT_EQ(entries[1].path, folder / L"x.bundle");
    EXPECT_EQ(entries[1].kind, FolderEntry::Kind::regular);
    EXPECT_THROW(list_folder(folder / L"absent"), fs::filesystem_error);
}

TEST(WindowsRunner, CapturesBothLargeStreamsWholeAndShowsTheErrorsAsTheyCome) {
    // 8 << 20 is 8388608 bytes for each stream, written in 2048 rounds of 4096.
    auto job = child({"streams", std::to_string(8 << 20)});
    std::string watched;
    job.on_error_output = [&](std::string_view piece) { watched.append(piece); };
    const auto outcome = run_process(job);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.out.size(), std::size_t{8 << 20});
    EXPECT_EQ(outcome.err.size(), std::size_t{8 << 20});
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(watched == outcome.err);
    EXPECT_EQ(outcome.out.find_first_not_of('o'), std::string::npos);
}

TEST(WindowsRunner, HandsOverArgumentsInputAndEnvironmentUnchanged) {
    // Each argument strains the quoting: a trailing backslash could escape a closing quote, and an
    // empty argument vanishes unless it is quoted.
    auto job = child({"args", "plain", "two words", "quote\"inside", "trailing\\", "한글 인수", ""});
    // The value itself holds "=", so only the first one may separate name from value.
    job.env_overrides = {{"TIDELANE_PROBE", "값=1"}};
    const auto outcome = run_process(job);
    EXPECT_EQ(outcome.out, "[plain][two words][quote\"inside][trailing\\][한글 인수][]{값=1}");

    auto echo = child({"echo"});
    echo.input = std::string(3 << 20, 'x');
    EXPECT_EQ(run_process(echo).out, "got:3145728:xxxxxxxxxxxxxxxx");
}

TEST(WindowsRunner, TimeLimitEndsTheChildAndItsChildren) {
    TempDir dir;
    const fs::path pid_file = dir.path() / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    // The child ends at once; its child holds the output pipes open until the limit ends both.
    const auto outcome = run_process(child({"spawn", narrow(pid_file.wstring())}, 3s));
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    // The grandchild sleeps for 60 s, so returning within 20 s shows that it was ended and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const DWORD grandchild = std::stoul(read_all(pid_file));
    EXPECT_TRUE(process_ended(grandchild, 5000)) << "a grandchild outlived the run";
}

TEST(WindowsRunner, MissingWorkingFolderIsAnError) {
    // This child would succeed at once, so the exception can only come from the working folder.
    auto job = child({"sleep", "0"});
    job.cwd = (fs::temp_directory_path() / "tidelane-no-such-folder").string();
    EXPECT_THROW(run_process(job), std::system_error);
}

TEST(WindowsEnvironment, AVariableIsReadAsUtf8AndAnUnsetOneIsNothing) {
    ASSERT_EQ(_wputenv(L"TIDELANE_PROBE_FOLDER=C:\\Users\\홍 길동\\AppData\\Local"), 0);
    EXPECT_EQ(environment_variable("TIDELANE_PROBE_FOLDER"),
              std::optional<std::string>("C:\\Users\\홍 길동\\AppData\\Local"));
    ASSERT_EQ(_wputenv(L"TIDELANE_PROBE_FOLDER="), 0);  // removes it
    // An unset variable is told apart from one with an empty value.
    EXPECT_EQ(environment_variable("TIDELANE_PROBE_FOLDER"), std::nullopt);
}

TEST(WindowsFileLock, RefusedToASecondProcessAndFreedWithTheHolder) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.json.lock";
    const std::string shown = narrow(path.wstring());
    {
        FileLock lock = FileLock::try_exclusive(path);
        ASSERT_TRUE(lock.held());
        lock.write_note("PID 1, fetch");
        // The child runs while this process still has the lock, and reads the note despite being
        // refused.
        EXPECT_EQ(run_process(child({"lock", shown})).out, "busy|PID 1, fetch");
    }
    // The first lock went with its scope. Only the five characters "held|" are compared, so what
    // the note then holds is left open.
    EXPECT_EQ(run_process(child({"lock", shown})).out.substr(0, 5), "held|");
}

TEST(WindowsAtomicFile, ReplacesAnOpenFileWholeWithItsTimes) {
    TempDir dir;
    const fs::path target = dir.path() / from_utf8("매니페스트.json");
    { std::ofstream(target, std::ios::binary) << "old"; }
    // Kept open across the start of the replace; the thread below closes it after 300 ms, and the
    // commit has to cope with it until then.
    UniqueFd reader = open_regular_file(target);
    ASSERT_TRUE(reader);
    const FileStat before = stat_fd(reader.get(), target);
    // Another reader that finishes soon after the replace begins.
    std::thread other_reader([&] {
        std::this_thread::sleep_for(300ms);
        reader.reset();
    });

    AtomicFile copy(target);
    copy.write("new content");
    // Set after the write, which would otherwise change the modification time again, and before
    // the commit, so the file appears under its name with its times in place.
    copy.set_times(before.atime, timespec{1700000000, 0});
    copy.sync();
    copy.commit();
    // The thread resets `reader` by reference, so it must finish before that variable goes out of
    // scope.
    other_reader.join();

    EXPECT_EQ(read_all(target), "new content");
    const auto after = stat_path(target);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->mtime.tv_sec, 1700000000);
    EXPECT_FALSE(after->same_version(before));
    // One entry in the folder means that no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(stat_path(dir.path() / "missing"));
}

TEST(WindowsRegularFile, RefusesAFolderAndReadsAFile) {
    TempDir dir;
    // A missing file gives an empty result, while a folder, which exists but is not a regular
    // file, throws.
    EXPECT_FALSE(open_regular_file(dir.path() / "missing"));
    EXPECT_THROW(open_regular_file(dir.path()), fs::filesystem_error);
    { std::ofstream(dir.path() / "a.txt", std::ios::binary) << "abc\r\n"; }
    EXPECT_EQ(read_regular_file(dir.path() / "a.txt", 100), "abc\r\n");
    {
        AtomicFile copy(dir.path() / "b.txt");
        // The digest covers the bytes as stored, so translating the line ending on the way would
        // change it.
        EXPECT_EQ(copy_hashing(dir.path() / "a.txt", copy),
                  "552bab6864c7a7b69a502ed1854b9245c0e1a30f008aaa0b281da62585fdb025");
        copy.commit();
    }
    EXPECT_EQ(read_regular_file(dir.path() / "b.txt", 100), "abc\r\n");
}

TEST(WindowsFileTree, ATreeWithReadOnlyFilesIsRemovedWhole) {
    TempDir dir;
    const fs::path tree = dir.path() / "kept.git";
    fs::create_directories(tree / "objects" / "ab");
    { std::ofstream(tree / "objects" / "ab" / "cdef", std::ios::binary) << "object"; }
    // Windows refuses to delete a file with this attribute, and git marks its object files this
    // way.
    SetFileAttributesW((tree / "objects" / "ab" / "cdef").c_str(), FILE_ATTRIBUTE_READONLY);
    std::error_code ec;
    EXPECT_FALSE(fs::remove(tree / "objects" / "ab" / "cdef", ec));  // what a plain removal meets
    remove_tree(tree);
    EXPECT_FALSE(fs::exists(tree));
    remove_tree(tree);  // nothing there: no error
}

TEST(WindowsTextDecode, Cp949IsDecodedStrictly) {
    EXPECT_EQ(decode_cp949("\xC7\xD1\xB1\xDB ok"), std::optional<std::string>("한글 ok"));
    // Strict decoding gives no value at all here, not a text with a replacement character.
    EXPECT_EQ(decode_cp949("\xC7"), std::nullopt);  // a lead byte cut off
    EXPECT_EQ(decode_cp949(""), std::optional<std::string>(""));
}

int wmain(int argc, wchar_t** argv) {
    // Checked before GoogleTest starts, so a child's output holds nothing but what its mode
    // prints.
    if (argc >= 3 && std::wstring(argv[1]) == L"child") return run_child(argc, argv);
    // Unbuffered, so that a run that dies shows how far it got (and wine_run.sh tells a start that
    // never happened from one that did).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // GoogleTest's options are plain ASCII.
    std::vector<std::string> narrowed;
    for (int i = 0; i < argc; ++i) narrowed.push_back(narrow(argv[i]));
    // Filled only once `narrowed` is complete: growing that vector could move its strings and
    // leave these pointers dangling.
    std::vector<char*> pointers;
    for (auto& a : narrowed) pointers.push_back(a.data());
    // InitGoogleTest takes out the options it knows and lowers the count, so it gets a variable of
    // its own.
    int count = argc;
    testing::InitGoogleTest(&count, pointers.data());
    return RUN_ALL_TESTS();
}
