/*
 * Feeds a std::istream from a descriptor through a 64 KiB buffer, with refills and bulk reads both
 * going through read_some. The first failure sticks in error_, and from then on reads give end of
 * input.
 */
#include "platform/fd_read_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tidelane::platform {

std::streamsize FdReadBuffer::read_some(char* s, std::size_t count) {
    if (error_) return 0;
    ssize_t n;
    // A signal can interrupt read before any byte arrives; that is no failure, so the call is
    // repeated.
    do {
        n = ::read(fd_, s, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) error_ = std::error_code(errno, std::generic_category());
    return n > 0 ? n : 0;
}

FdReadBuffer::int_type FdReadBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::streamsize n = read_some(buffer_.data(), buffer_.size());
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FdReadBuffer::xsgetn(char* s, std::streamsize count) {
    // Buffered bytes go first to keep the order: with 10 left and 100 asked, 10 are copied and 90
    // read directly.
    std::streamsize done = std::min(count, static_cast<std::streamsize>(egptr() - gptr()));
    traits_type::copy(s, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
    while (done < count) {
        const std::streamsize n = read_some(s + done, static_cast<std::size_t>(count - done));
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace tidelane::platform
