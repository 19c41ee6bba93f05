/*
 * Runs a child on Windows inside a job object, so that ending the job ends the child's helpers
 * too. The child is started suspended with only its own stream handles inherited, while one thread
 * per pipe moves the data and the calling thread waits for the child, both readers, an interrupt
 * or the deadline. Those threads work on Transfer objects on the caller's stack, so every wait
 * result is followed by joining them before the collected text is used or the stack unwinds. The
 * remaining functions look up the environment and PATH as wide text and return UTF-8.
 */
#include "process.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "interrupt.h"
#include "interrupt_wakeup.h"
#include "platform/progress_beat.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the thread's last error, so it belongs directly after the failed call, before another API
// call can replace that value.
[[noreturn]] void fail(const char* what) { throw std::system_error(last_windows_error(), what); }

// Sole owner of one kernel handle. Null means empty; INVALID_HANDLE_VALUE, which CreateFileW
// returns on failure, is stored as null so that one test covers both.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    // Gives up ownership without closing; the receiver must close the handle.
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (h_) CloseHandle(std::exchange(h_, nullptr));
    }

private:
    HANDLE h_ = nullptr;
};

struct Pipe {
    Handle read_end;
    Handle write_end;
    // Only the child's end is inheritable, and only the handles listed at the start reach it.
    explicit Pipe(bool child_reads) {
        // Both ends are created inheritable because a handle list accepts only inheritable
        // handles; the flag is then taken off the end that this process keeps.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &inherit, 0)) fail("CreatePipe");
        read_end = Handle(r);
        write_end = Handle(w);
        SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
    }
};

// One argument as the child's C runtime splits its command line back into arguments.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument also takes the quoted path and becomes "", since unquoted it would vanish
    // from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // The end is tested inside the loop, after the backslashes are counted, because a run of them
    // means something different before a quote, before the end and elsewhere.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, n backslashes become 2n+1: the pairs read back as n and the odd one
        // escapes the quote, so one backslash and a quote become three and a quote. Elsewhere
        // backslashes stay as they are.
        if (*it == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        line += *it;
    }
    line += L'"';
}

bool same_name(std::wstring_view entry, std::wstring_view name) {
    // The '=' must follow the name directly, so PATH matches "Path=..." but not "PATHEXT=...".
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The caller's environment with the overrides in place of entries of the same name (names are
// case-insensitive on Windows), as one block of NUL-ended entries.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // Entries lie one after another, each ended by a NUL; an empty entry marks the end of the
        // block.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : overrides) {
        const std::wstring wide_name = widen(name);
        // This also removes an entry added by an earlier override, so the last of several
        // overrides of one name wins.
        std::erase_if(entries, [&](const std::wstring& e) { return same_name(e, wide_name); });
        entries.push_back(wide_name + L"=" + widen(value));
    }
    std::wstring joined;
    for (const auto& entry : entries) joined.append(entry).push_back(L'\0');
    // The extra NUL is the empty entry that ends the block.
    joined.push_back(L'\0');
    return joined;
}

// Reads one pipe to its end, or writes the child's input, on a thread of its own, so that
// neither stream can fill up and stall the child.
struct Transfer {
    // Borrowed from Streams for the two readers; the writer owns its handle and closes it. The
    // thread holds a pointer to this object, so the object must stay in place until the thread has
    // ended.
    HANDLE pipe;
    std::string data;
    Handle thread;
    const std::function<void(std::string_view)>* watcher = nullptr;  // told of each piece read
};

DWORD WINAPI read_to_end(void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    char buffer[65536];
    DWORD got = 0;
    // ReadFile fails once the last write end is closed and the pipe is empty, which is the usual
    // way out of this loop. The watcher runs on this thread, so a slow one delays the draining of
    // the pipe.
    while (ReadFile(t->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        t->data.append(buffer, got);
        if (t->watcher && *t->watcher) (*t->watcher)(std::string_view(buffer, got));
    }
    return 0;
}

DWORD WINAPI write_all(void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    std::string_view rest = t->data;
    DWORD wrote = 0;
    // WriteFile takes a 32-bit length, so a piece is at most 1 MiB. A child that closes its input
    // early makes the write fail, and the rest of the input is dropped without an error.
    while (!rest.empty() &&
           WriteFile(t->pipe, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20)), &wrote, nullptr))
        rest.remove_prefix(wrote);
    CloseHandle(t->pipe);  // end of input for the child
    return 0;
}

void start_thread(Transfer& t, LPTHREAD_START_ROUTINE routine) {
    t.thread = Handle(CreateThread(nullptr, 0, routine, &t, 0, nullptr));
    if (!t.thread.get()) fail("CreateThread");
}

// The child and every process it starts, ended together.
Handle kill_on_close_job() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.get()) fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job kills every process in it, so an exception that destroys
    // the Started object also ends the child.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail("SetInformationJobObject");
    return job;
}

class HandleList {
public:
    // The attribute list keeps a pointer to the handle array, not a copy, so the array is a member
    // that lives as long as the list.
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) fail("InitializeProcThreadAttributeList");
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            fail("UpdateProcThreadAttribute");
    }
    ~HandleList() { DeleteProcThreadAttributeList(list_); }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The caller's standard input as an inheritable handle, or the null device when it has none.
Handle shared_input() {
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    // Duplicating gives an inheritable handle without changing the flag on the caller's own.
    if (own && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle(copy);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
}

void finish_transfers(std::vector<Transfer*> transfers) {
    std::vector<HANDLE> threads;
    for (auto* t : transfers)
        if (t->thread.get()) threads.push_back(t->thread.get());
    // Waiting on zero handles is an error, so a call with no started thread returns here.
    if (threads.empty()) return;
    // A process that still holds a pipe end can keep a thread blocked in its read or write. After
    // five seconds that call is cancelled, which ends the thread's loop, and the second wait has
    // no limit because the Transfer objects must outlive their threads.
    if (WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 5000) == WAIT_TIMEOUT) {
        for (HANDLE thread : threads) CancelSynchronousIo(thread);
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    }
}

// The child's three standard streams: pipes for its output, and for its input either a pipe
// (when the caller gives the input) or the caller's own standard input.
struct Streams {
    Pipe out{false};
    Pipe err{false};
    std::optional<Pipe> in;
    Handle shared_in;
    explicit Streams(bool piped_input) {
        // Exactly one of the two is set up, and child_input picks by whether the pipe exists.
        if (piped_input) in.emplace(true);
        else shared_in = shared_input();
    }
    HANDLE child_input() const { return in ? in->read_end.get() : shared_in.get(); }
};

struct Started {
    Handle job;  // ends the child and everything it starts
    Handle process;
};

// The child, started suspended, placed in its job, then let run.
Started start(const ProcessSpec& job, Streams& streams) {
    std::vector<HANDLE> inherited = {streams.out.write_end.get(), streams.err.write_end.get()};
    // A null input handle is left out, as the list takes only real handles.
    if (streams.child_input()) inherited.push_back(streams.child_input());
    HandleList handle_list(inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.child_input();
    startup.StartupInfo.hStdOutput = streams.out.write_end.get();
    startup.StartupInfo.hStdError = streams.err.write_end.get();
    startup.lpAttributeList = handle_list.get();

    const std::wstring program = widen(job.program);
    std::wstring command_line;
    append_quoted(command_line, program);
    for (const auto& arg : job.args) append_quoted(command_line, widen(arg));
    std::wstring environment = environment_block(job.env_overrides);
    const std::wstring cwd = widen(job.cwd);

    // The job is made before the process, so a failure here leaves no child to clean up.
    Started started{kill_on_close_job(), Handle()};
    PROCESS_INFORMATION info{};
    // No console window for git, which would flash up in front of the user at every run.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    // CreateProcessW may write into the command line, hence the modifiable buffer. Inheritance is
    // switched on, but the attribute list narrows it to the listed handles.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info))
        fail("CreateProcess");
    started.process = Handle(info.hProcess);
    const Handle main_thread(info.hThread);
    // Until this succeeds, closing the job would not end the child, so a failure terminates the
    // still suspended process directly.
    if (!AssignProcessToJobObject(started.job.get(), started.process.get())) {
        TerminateProcess(started.process.get(), 1);
        fail("AssignProcessToJobObject");
    }
    // The child first runs here, already in its job, so whatever it starts belongs to the job as
    // well.
    ResumeThread(main_thread.get());
    // While this process held a write end, the readers would wait forever for the end of output.
    // Closing the input's read end likewise lets the writer fail once the child is gone instead of
    // blocking.
    streams.out.write_end.reset();
    streams.err.write_end.reset();
    if (streams.in) streams.in->read_end.reset();
    return started;
}

enum class WaitEnd { done, interrupted, timed_out };

// Waits until the child has ended and both outputs are read to their end, the interrupt arrives,
// or the time limit passes.
WaitEnd wait_for(std::vector<HANDLE> pending, Clock::time_point deadline, ProgressBeat& beat) {
    for (;;) {
        // Tested before completion, so an interrupt that arrives together with the child's end
        // still counts as an interrupt.
        if (interrupt_requested()) return WaitEnd::interrupted;
        if (pending.empty()) return WaitEnd::done;
        const auto now = Clock::now();
        if (now >= deadline) return WaitEnd::timed_out;
        std::vector<HANDLE> waited = pending;
        // Added after the pending handles, so its index falls outside the range that is erased
        // below.
        if (HANDLE wakeup = interrupt_wakeup_event()) waited.push_back(wakeup);
        // Rounded up, so that the last fraction of a millisecond waits 1 ms rather than spinning
        // with 0.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // At most a second at a time, so that a requested stop's grace is kept (see wake_waiters).
        const DWORD which = WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE,
                                                   static_cast<DWORD>(std::min({remaining, 1000LL, beat.tick()})));
        if (which == WAIT_FAILED) fail("WaitForMultipleObjects");
        // Ended processes and threads stay signalled and would make every later wait return at
        // once, so each is removed when seen: with process, out and err pending, index 1 leaves
        // process and err. A timeout or the wake-up event removes nothing and leads back to the
        // checks above.
        if (which >= WAIT_OBJECT_0 && which < WAIT_OBJECT_0 + pending.size())
            pending.erase(pending.begin() + (which - WAIT_OBJECT_0));
    }
}

}  // namespace

ProcessOutcome run_process(const ProcessSpec& job) {
    throw_if_interrupted();
    Streams streams(job.input.has_value());
    const Started child = start(job, streams);

    // Both readers run before the input is written, so a child that prints while it reads cannot
    // block on a full output pipe.
    Transfer out_reader{streams.out.read_end.get(), {}, {}};
    Transfer err_reader{streams.err.read_end.get(), {}, {}, &job.on_error_output};
    Transfer writer{nullptr, {}, {}};
    start_thread(out_reader, read_to_end);
    start_thread(err_reader, read_to_end);
    if (streams.in) {
        writer.pipe = streams.in->write_end.release();  // the writer thread closes it
        writer.data = *job.input;
        start_thread(writer, write_all);
    }

    WaitEnd end = WaitEnd::done;
    ProgressBeat beat(job);
    try {
        // The reader threads are waited for too, since output can still be in the pipes when the
        // process has ended. The time limit counts from here.
        end = wait_for({child.process.get(), out_reader.thread.get(), err_reader.thread.get()},
                       Clock::now() + job.timeout, beat);
    } catch (...) {
        // Ending the job closes the child's pipe ends, which lets the threads finish before the
        // Transfer objects are destroyed by the rethrow.
        TerminateJobObject(child.job.get(), 1);
        finish_transfers({&out_reader, &err_reader, &writer});
        throw;
    }
    if (end != WaitEnd::done) TerminateJobObject(child.job.get(), 1);
    // After this join no thread touches the collected text, so it can be moved out below.
    finish_transfers({&out_reader, &err_reader, &writer});
    if (end == WaitEnd::interrupted) throw Interrupted();
    if (end == WaitEnd::timed_out) return ProcessOutcome{.timed_out = true, .exit_code = -1, .out = {}, .err = {}};
    DWORD code = 0;
    // The code is unsigned 32-bit, so a crash status such as 0xC0000005 comes out negative, as
    // -1073741819.
    GetExitCodeProcess(child.process.get(), &code);
    return ProcessOutcome{.timed_out = false, .exit_code = static_cast<int>(code), .out = std::move(out_reader.data),
                          .err = std::move(err_reader.data)};
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::optional<std::string> environment_variable(const std::string& name) {
    // The wide environment: a user folder with a Korean name survives whatever the code page.
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (!value) return std::nullopt;
    return narrow(value);
}

std::optional<std::string> find_on_path(const std::string& name) {
    namespace fs = std::filesystem;
    const wchar_t* env_path = _wgetenv(L"PATH");
    const std::wstring search = env_path ? env_path : L"";
    const std::wstring wide_name = widen(name);
    std::size_t start = 0;
    // An unset or empty PATH skips the loop; after the last entry, start lies past the end and
    // stops it.
    while (start < search.size()) {
        std::size_t end = search.find(L';', start);
        if (end == std::wstring::npos) end = search.size();
        std::wstring dir = search.substr(start, end - start);
        start = end + 1;
        // PATH entries may be written in quotes, which are not part of the folder name.
        std::erase(dir, L'"');
        // Unlike in the POSIX lookup, an empty entry does not stand for the current folder.
        if (dir.empty()) continue;
        // Within a folder "git.exe" is preferred to "git"; a name that already has its extension
        // matches on the second try.
        for (const wchar_t* extension : {L".exe", L""}) {
            const fs::path candidate = fs::path(dir) / (wide_name + extension);
            // With an error code, a missing or unreadable folder counts as no match instead of
            // throwing.
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec))
                return narrow(fs::absolute(candidate, ec).lexically_normal().wstring());
        }
    }
    return std::nullopt;
}

}  // namespace tidelane::platform
