/*
 * Pulls a body through one heap buffer into a file while hashing it, and compares the length and
 * digest once the stream has ended. Each turn checks for a cancel, reads, checks the running
 * total, hashes, writes and then reports, so progress never counts bytes that were not written. A
 * failure returns at once and leaves in `file` what was written before it.
 */
#include "kit/update/receive.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "core/text/text.hpp"
#include "kit/update/digest.hpp"

namespace appkit_update::receive {

namespace {

using problem::Problem;
}  // namespace

std::optional<Problem> receive(io::ByteReader& body, io::ByteWriter& file, std::uint64_t size,
                               std::string_view sha256, const std::atomic<bool>& cancel,
                               const Progress& progress) {
    const auto buffer = std::make_unique<std::byte[]>(kChunk);
    digest::Sha256 digest;
    std::uint64_t total = 0;
    while (true) {
        if (cancel.load(std::memory_order_relaxed))
            return Problem{Problem::Kind::Interrupted};
        auto read = body.read({buffer.get(), kChunk});
        if (auto* error = std::get_if<io::ReadError>(&read)) {
            // Retries by way of the cancel check, so a cancel also ends a run of interrupted
            // reads.
            if (*error == io::ReadError::Interrupted)
                continue;
            return Problem{Problem::Kind::Interrupted};
        }
        const std::size_t n = std::get<std::size_t>(read);
        if (n == 0)
            break;
        total += n;
        // With a size of 10, chunks of 8 and 4 bytes make 12, and the second chunk is dropped
        // whole.
        if (total > size)
            return Problem{Problem::Kind::Mismatch};
        const std::span<const std::byte> chunk{buffer.get(), n};
        digest.update(chunk);
        if (!file.write_all(chunk))
            return Problem{Problem::Kind::DiskWrite};
        progress(total);
    }
    if (!file.flush())
        return Problem{Problem::Kind::DiskWrite};
    // The loop has already refused a larger total, so only a short body is left to catch.
    if (total < size)
        return Problem{Problem::Kind::Interrupted};
    if (digest.finish_hex() != velmora_core::text::ascii_lowercase(sha256))
        return Problem{Problem::Kind::Mismatch};
    return std::nullopt;
}

}  // namespace appkit_update::receive
