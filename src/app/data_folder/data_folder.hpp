// The files of the data folder as the player keeps them: read with a size cap,
// so a file cannot claim more memory than the program has use for; replaced
// whole so that a crash or a power cut leaves the old content or the new one,
// never an empty file. Nothing here follows a symbolic link or waits on a
// FIFO or a device: only regular files are read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::data_folder {

// Which file a name stood for and what it held, for telling whether it was
// replaced or written since: a save replaces the file, so the inode changes.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// The stamp of what `file` names now, the name's own entry (a link is not
// followed); none when nothing can be found there.
std::optional<Stamp> stamp_of(const std::filesystem::path& file);

struct Contents {
    std::string text;
    Stamp stamp;
};

// The whole file and its stamp. Fails with errc::file_too_large, after reading
// no more than `cap` + 1 bytes, when it holds more than `cap` bytes; with
// too_many_symbolic_link_levels for a link, is_a_directory for a folder and
// invalid_argument for anything else that is not a regular file (a FIFO, a
// device, a socket), none of them waited on; otherwise with the file system's
// error (no_such_file_or_directory when it is missing).
std::expected<Contents, std::error_code> read_file(const std::filesystem::path& file, std::size_t cap);

// read_file's text alone.
std::expected<std::string, std::error_code> read_capped(const std::filesystem::path& file, std::size_t cap);

// Makes `folder` (with its parents), writes `text` to `name` + ".tmp" in it,
// flushes that file to the disk, renames it over `name` and flushes the folder;
// gives the new file's stamp. The temporary file is always made afresh (whatever
// had its name is removed first), so no link or FIFO of that name is written
// through. A failed write removes the temporary file; after a failed rename it
// stays, whole. The old `name` is untouched by any failure.
std::expected<Stamp, std::error_code> replace(const std::filesystem::path& folder, std::string_view name,
                                              std::string_view text);

// Appends `text` to `file`, creating it (0666 before the umask) when missing;
// fails, writing nothing, when `file` is a link or not a regular file.
std::expected<void, std::error_code> append(const std::filesystem::path& file, std::string_view text);

}  // namespace velmora::data_folder
