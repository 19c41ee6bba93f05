#pragma once
// A stream buffer reading an open file descriptor from its current position, for parsers that
// take a std::istream. A read failure ends the input and is kept for error().
#include <array>
#include <streambuf>
#include <system_error>

namespace tidelane::platform {

class FdReadBuffer : public std::streambuf {
public:
    explicit FdReadBuffer(int fd) : fd_(fd) {}
    std::error_code error() const { return error_; }

protected:
    int_type underflow() override;
    // Large reads go straight into the caller's buffer instead of through this one.
    std::streamsize xsgetn(char* s, std::streamsize count) override;

private:
    std::streamsize read_some(char* s, std::size_t count);
    int fd_;
    std::error_code error_;
    std::array<char, 1 << 16> buffer_{};
};

}  // namespace tidelane::platform
