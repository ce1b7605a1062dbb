// The byte reader and writer the download receiver works through: the HTTP
// body on one side, the partial file on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace appkit_update::io {

enum class ReadError : std::uint8_t {
    Interrupted,  // a signal interrupted the read; it may be tried again
    Failed,       // the source failed for good
};

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to `into.size()` bytes; 0 at the end of the source.
    virtual std::variant<std::size_t, ReadError> read(std::span<std::byte> into) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes every byte or fails.
    virtual bool write_all(std::span<const std::byte> bytes) = 0;
    // Hands what is buffered to the system.
    virtual bool flush() = 0;
};

}  // namespace appkit_update::io
