// Storing a downloaded image: received into "<image>.partial", synced to the
// storage device and only then renamed to its final name, so that a complete,
// verified image is the only thing that ever stands under that name. Every
// step goes by the work folder's descriptor, never by a path looked up again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit/install/folder.hpp"
#include "kit/update/io.hpp"
#include "kit/update/problem.hpp"
#include "kit/update/receive.hpp"

namespace appkit_install {

// Nothing when `body` (the answer to a 200) held the image of `size` bytes with
// the SHA-256 `sha256`, now the entry `name` of `folder`. 404: FileMissing;
// another status: BadAnswer; otherwise the receiver's problem, or DiskWrite
// when the file cannot be opened, synced or renamed. No partial file is left
// behind; the partial file is always a new one, never something found at its
// name.
std::optional<appkit_update::problem::Problem> store(std::uint16_t status,
                                                     appkit_update::io::ByteReader& body,
                                                     const Folder& folder, std::string_view name,
                                                     std::uint64_t size, std::string_view sha256,
                                                     const std::atomic<bool>& cancel,
                                                     const appkit_update::receive::Progress& progress);

}  // namespace appkit_install
