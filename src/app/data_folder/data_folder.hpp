// The files of the data folder as the player keeps them: read with a size cap,
// so a file cannot claim more memory than the program has use for; replaced
// whole so that a crash or a power cut leaves the old content or the new one,
// never an empty file; and the lock that lets one player per folder run the
// schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::data_folder {

// The whole file. Fails with errc::file_too_large, after reading no more than
// `cap` + 1 bytes, when it holds more than `cap` bytes; otherwise with the file
// system's error (no_such_file_or_directory when it is missing).
std::expected<std::string, std::error_code> read_capped(const std::filesystem::path& file, std::size_t cap);

// Makes `folder` (with its parents), writes `text` to `name` + ".tmp" in it,
// flushes that file to the disk, renames it over `name` and flushes the folder.
// A failed write removes the temporary file; after a failed rename it stays,
// whole. The old `name` is untouched by any failure.
std::expected<void, std::error_code> replace(const std::filesystem::path& folder, std::string_view name,
                                             std::string_view text);

enum class Schedule : std::uint8_t {
    Runs,       // this process holds the folder's lock: it fires the inserts
    Elsewhere,  // another running player holds it
};

// Makes the data folder and takes its lock for the rest of the process (the
// system drops it when the process ends, however it ends). When the lock
// cannot be taken for another reason (a file system without locks, a folder
// that cannot be made), nobody can be known to run the schedule, so this one
// does.
Schedule lock_schedule(const std::filesystem::path& folder);

}  // namespace velmora::data_folder
