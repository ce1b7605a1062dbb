// GStreamer started once per process, and the names and texts every GStreamer
// user in the application shares: a file's display name, its URI, and the
// description of a GStreamer error.
#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::media::gst {

// Initialises GStreamer on first use (any thread); gives the failure's text,
// the same on every call, when it cannot start.
std::optional<std::string> start();

// The last component of the path as UTF-8, invalid bytes replaced; empty when
// the path has none.
std::string display_name(const std::filesystem::path& path);

// The file URI of the path, relative paths taken from the working folder;
// empty when no URI can be made (also for a path with a NUL byte, which names
// no file).
std::string uri_of(const std::filesystem::path& path);

// GStreamer's own message of the error, or "невідома помилка" without one.
std::string describe(const GError* error);

// GStreamer's own message for a file that does not exist. After start().
std::string not_found();

}  // namespace velmora::media::gst
