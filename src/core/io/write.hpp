// Writing to an open file descriptor until every byte is out: the loop the
// statistics log, the update store and the installer's script share.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

namespace velmora_core::io {

// Writes all of `bytes` to `fd`, again after an interrupted or partial write.
// The error of the write that failed, else none; a write that takes nothing
// counts as an I/O error rather than being tried for ever.
std::error_code write_all(int fd, std::span<const std::byte> bytes);
std::error_code write_all(int fd, std::string_view text);

}  // namespace velmora_core::io
