/*
 * Loops over write, cutting the bytes taken off the front of the span until none remain; the text
 * overload joins the same loop. Empty input succeeds without a system call, and bytes written
 * before an error stay written.
 */
#include "core/io/write.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora_core::io {

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return {errno, std::generic_category()};
        if (wrote == 0)
            return std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
}

std::error_code write_all(int fd, std::string_view text) {
    return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace velmora_core::io
