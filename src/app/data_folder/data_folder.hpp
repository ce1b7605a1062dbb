// The files of the data folder as the player keeps them: read with a size cap,
// so a file cannot claim more memory than the program has use for; replaced
// whole so that a crash or a power cut leaves the old content or the new one,
// never an empty file; kept beside under a name of their own before a file the
// player could not use is replaced. A link to a regular file is read and written
// through (people keep such files in a folder of their own and link them here);
// nothing waits on a FIFO or a device, and nothing is written through a link at
// a temporary name.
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

// The stamp of what `file` names now, links followed (a save through a link
// replaces the file it leads to); none when nothing can be found there.
std::optional<Stamp> stamp_of(const std::filesystem::path& file);

struct Contents {
    std::string text;
    Stamp stamp;
};

// The whole file and its stamp, links followed. Fails with errc::file_too_large,
// after reading no more than `cap` + 1 bytes, when it holds more than `cap`
// bytes; with is_a_directory for a folder and invalid_argument for anything else
// that is not a regular file (a FIFO, a device, a socket, or a link to one),
// none of them opened; otherwise with the file system's error
// (no_such_file_or_directory when it is missing or a link leads nowhere,
// too_many_symbolic_link_levels for links that never end).
std::expected<Contents, std::error_code> read_file(const std::filesystem::path& file, std::size_t cap);

// read_file's text alone.
std::expected<std::string, std::error_code> read_capped(const std::filesystem::path& file, std::size_t cap);

// Makes `folder` (with its parents) and replaces the regular file `name` in it,
// or the one its links lead to (made when missing; the links stay): writes
// `text` to a temporary file beside it, flushes it to the disk, renames it over
// the file and flushes that folder; gives the new file's stamp. The new file
// has the permissions of the file it replaces (the umask's when there was
// none). Each save makes its own temporary file, of the file's name + ".tmp-"
// and six random letters, never opening what had that name, so saves running
// at once never take each other's, and no link or FIFO is written through; a
// save clears such files of its file's saves that are an hour old, left by a
// crash. Fails, writing nothing, with read_file's errors when `name` holds or
// leads to anything but a regular file. Any failure removes the temporary file
// and leaves the old file untouched.
std::expected<Stamp, std::error_code> replace(const std::filesystem::path& folder, std::string_view name,
                                              std::string_view text);

struct Replaced {
    Stamp stamp;                                // the new file's
    std::optional<std::filesystem::path> kept;  // where the old content is kept; none: there was none
};

// replace, but what `name` held is kept first under `kept_name` in `folder`, or
// the first of `kept_name`.1, .2 ... not taken, for the user to recover: the
// regular file its links lead to as a copy (or a second link to the same file),
// or moved there when this user may neither read nor link it (another user's);
// anything else (a folder, a FIFO, a link to neither) moved there whole and
// replaced by a new regular file. Nothing kept earlier is overwritten, and the
// old content stays under its own name until the new file is whole beside it.
// A save that fails leaves everything as it was: nothing kept, the old file in
// place.
std::expected<Replaced, std::error_code> replace_keeping(const std::filesystem::path& folder,
                                                         std::string_view name, std::string_view text,
                                                         std::string_view kept_name);

// Appends `text` to `file`, creating it (0666 before the umask) when missing;
// fails, writing nothing, when `file` is a link or not a regular file.
std::expected<void, std::error_code> append(const std::filesystem::path& file, std::string_view text);

}  // namespace velmora::data_folder
