// The streaming receiver of a download: reads the body in 256 KiB chunks,
// refuses it as soon as it runs past its announced size, and otherwise hashes,
// writes and reports every chunk; at the end the size and SHA-256 must match.
// The body is never held whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "kit/update/io.hpp"
#include "kit/update/problem.hpp"

namespace appkit_update::receive {

inline constexpr std::size_t kChunk = 262'144;

// Takes the byte total received and written so far.
using Progress = std::function<void(std::uint64_t)>;

// Nothing when `body` held exactly `size` bytes whose SHA-256 is `sha256`
// (compared case-insensitively). Cancelled, failed to read or short:
// Interrupted. Longer than `size` (those bytes are neither hashed nor written)
// or another digest: Mismatch. Failed to write: DiskWrite.
std::optional<problem::Problem> receive(io::ByteReader& body, io::ByteWriter& file, std::uint64_t size,
                                        std::string_view sha256, const std::atomic<bool>& cancel,
                                        const Progress& progress);

}  // namespace appkit_update::receive
