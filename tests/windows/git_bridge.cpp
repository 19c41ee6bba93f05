// Stands in for git.exe in the Windows test build, where real git for Windows is not available:
// hands its command line, working folder, git environment and (when git would read it) standard
// input to tests/support/git_bridge_server.py on loopback, which runs the host's git, then replays
// git's output and exit status so the caller cannot tell it from git itself.
//
// Every frame, both ways: 1-byte kind, 4-byte big-endian payload length, payload.
//   to the server:   'A' argument, 'C' working folder, 'E' NAME=value, 'I' stdin bytes, 'G' go
//   from the server: 'O' stdout bytes, 'R' stderr bytes, 'X' exit status (4-byte big-endian)

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

// Longer than the server's own limit on one git run, so a quiet but healthy git (a bundle of a
// big repository prints nothing for minutes) is never cut off here first.
constexpr DWORD kSocketTimeoutMs = 1000 * 1000;
constexpr std::uint32_t kMaxFrame = 16u << 20;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "git bridge: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(128);  // what git itself uses for fatal errors
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

void add_frame(std::string& out, char kind, std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    out += kind;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += payload;
}

// Built whole before connecting, so a caller that feeds stdin slowly never holds a connection
// open and idle on the server.
std::string build_request(int argc, wchar_t** argv) {
    std::string request;
    bool reads_stdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = utf8(argv[i]);
        reads_stdin = reads_stdin || arg == "--stdin" || arg.starts_with("--batch");
        add_frame(request, 'A', arg);
    }

    wchar_t cwd[32768];
    const DWORD cwd_length = GetCurrentDirectoryW(32768, cwd);
    if (cwd_length == 0 || cwd_length >= 32768) fail("cannot read the working folder");
    add_frame(request, 'C', utf8({cwd, cwd_length}));

    // Only what steers git: PATH and the like name Windows folders that mean nothing to the host.
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view view(entry);
        if (view.starts_with(L"GIT_") || view.starts_with(L"LC_ALL=")) add_frame(request, 'E', utf8(view));
    }
    FreeEnvironmentStringsW(block);

    // Reading stdin for any other command could block forever on a console nobody types into.
    if (reads_stdin) {
        _setmode(_fileno(stdin), _O_BINARY);
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) add_frame(request, 'I', {buffer, got});
    }
    add_frame(request, 'G', {});
    return request;
}

SOCKET connect_to_server() {
    wchar_t text[16];
    const DWORD length = GetEnvironmentVariableW(L"TIDELANE_GIT_BRIDGE_PORT", text, 16);
    if (length == 0 || length >= 16) fail("TIDELANE_GIT_BRIDGE_PORT is not set to the bridge server's port");
    const long port = std::wcstol(text, nullptr, 10);
    if (port <= 0 || port > 65535) fail("TIDELANE_GIT_BRIDGE_PORT is not a port number: " + utf8(text));

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) fail("cannot start winsock");
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) fail("cannot create a socket");
    const DWORD timeout = kSocketTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("cannot reach the bridge server on 127.0.0.1:" + std::to_string(port));
    return s;
}

void send_all(SOCKET s, std::string_view data) {
    while (!data.empty()) {
        const int sent = send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)), 0);
        if (sent <= 0) fail("lost the connection to the bridge server while sending");
        data.remove_prefix(static_cast<size_t>(sent));
    }
}

void receive_all(SOCKET s, char* data, size_t size) {
    while (size > 0) {
        const int got = recv(s, data, static_cast<int>(size), 0);
        if (got <= 0) fail("the bridge server went away before git's exit status");
        data += got;
        size -= static_cast<size_t>(got);
    }
}

void write_all(std::FILE* stream, const std::string& data) {
    // A caller that closed our output would have killed real git with SIGPIPE; end likewise.
    if (std::fwrite(data.data(), 1, data.size(), stream) != data.size() || std::fflush(stream) != 0) std::exit(128);
}

}  // namespace

// The C runtime splits the command line the way git for Windows' own startup does.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::string request = build_request(argc, argv);
    const SOCKET s = connect_to_server();
    send_all(s, request);
    for (;;) {
        unsigned char header[5];
        receive_all(s, reinterpret_cast<char*>(header), sizeof header);
        const std::uint32_t length = std::uint32_t{header[1]} << 24 | std::uint32_t{header[2]} << 16 |
                                     std::uint32_t{header[3]} << 8 | header[4];
        if (length > kMaxFrame) fail("the bridge server sent an oversized frame");
        std::string payload(length, '\0');
        receive_all(s, payload.data(), length);
        if (header[0] == 'O') {
            write_all(stdout, payload);
        } else if (header[0] == 'R') {
            write_all(stderr, payload);
        } else if (header[0] == 'X' && length == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(payload.data());
            closesocket(s);
            return static_cast<int>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
        } else {
            fail("the bridge server sent an unknown frame");
        }
    }
}
