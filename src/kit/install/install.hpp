// The installer: decides whether this copy of the program can replace itself,
// stages a verified image's application for the swap at quit, starts the swap
// script, and otherwise hands the image to the user through the opener. The
// platform's tools are run by the paths in `Tools`, so that the same logic runs
// with other tools (on Linux the program never lies in an application bundle,
// so every update ends with the image handed to the user).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/install/prepared.hpp"
#include "kit/install/process.hpp"
#include "kit/update/problem.hpp"

namespace appkit_install {

using appkit_update::problem::Problem;

struct Tools {
    std::filesystem::path mounter = "/usr/bin/hdiutil";  // attaches and detaches the disk image
    std::filesystem::path copier = "/usr/bin/ditto";     // copies the application out of it
    std::filesystem::path signer = "/usr/bin/codesign";  // reads and verifies signatures
    std::filesystem::path opener = "xdg-open";  // opens a file, an address or an application for the user
};

// The application bundle the running executable belongs to (its real path,
// symbolic links followed); none when it lies in no bundle.
std::optional<std::filesystem::path> running_bundle();

// X for an executable at X/Contents/MacOS/<name> when X's extension is exactly
// "app"; none otherwise.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// After a download: Staged when the update can install itself at quit; Manual
// with the reason when the user has to install `image`; a problem when
// unpacking or checking the new application failed.
std::expected<Prepared, Problem> prepare_for(const std::filesystem::path& image,
                                             const std::filesystem::path& work,
                                             const std::optional<std::filesystem::path>& bundle,
                                             const Tools& tools = {});

// The signing identity in the signing tool's detail text: the rest of the first
// line that begins with "TeamIdentifier=", trimmed; none when it is empty or
// "not set", or when there is no such line.
std::optional<std::string> team_in(std::string_view detail);

// Writes the swap script into the work folder and starts it detached to replace
// `staged.bundle` with `staged.app` once this process has exited.
std::expected<void, std::error_code> launch(const Staged& staged, const std::filesystem::path& work,
                                            const Tools& tools = {});

// The command that runs `script` with its five arguments.
process::Command swap_command(const std::filesystem::path& script, pid_t pid,
                              const std::filesystem::path& new_app, const std::filesystem::path& bundle,
                              const std::filesystem::path& opener, const std::filesystem::path& folder);

// The one launcher of the opener: hands `target` (a file or an address) to it
// without waiting; false when it could not be started.
bool open(const std::filesystem::path& target, const Tools& tools = {});

// The swap script. Its arguments: the program's process id, the new
// application, the bundle, the opener, the folder to remove afterwards.
inline constexpr std::string_view kSwapScript = R"(#!/bin/sh
# Puts an update of an application in place of the old one and opens it again.
# The program starts this as it quits, because an application cannot replace
# its own files while it runs: the script waits for it to exit, swaps the two
# bundles (keeping the old one if anything goes wrong), cleans up and opens
# the application again.
# Arguments: process id, new application, bundle, opener, folder to remove.
pid="$1"
new_app="$2"
bundle="$3"
opener="$4"
folder="$5"

# Wait for the program to exit; after about 60 s give up, changing nothing.
count=0
while kill -0 "$pid" 2>/dev/null; do
    count=$((count + 1))
    if [ "$count" -gt 600 ]; then
        exit 1
    fi
    sleep 0.1
done

# A process of the bundle still there when the application is opened again
# (a window of the program going with it) would take the open for itself, and
# the new application would not start. Such processes get ten seconds to go;
# one that stays does not hold the update back.
count=0
while pgrep -f "$bundle/Contents/MacOS/" >/dev/null 2>&1 && [ "$count" -lt 100 ]; do
    count=$((count + 1))
    sleep 0.1
done

next="$bundle.new-$$"
old="$bundle.old-$$"
if ditto "$new_app" "$next" && mv "$bundle" "$old"; then
    if mv "$next" "$bundle"; then
        rm -rf "$old"
    else
        mv "$old" "$bundle"
    fi
fi
rm -rf "$next"

if [ -n "$folder" ]; then
    rm -rf "$folder"
fi

# The new application, or after a failure the old one.
"$opener" "$bundle"
)";

namespace detail {
// The name has the extension "app" exactly (after its last ".", which is not its first character).
bool is_app_name(std::string_view name);
}  // namespace detail

// The steps that run the platform's image, copy and signing tools.
namespace macos {

// NoPermission (with the parent folder) when the bundle or its folder cannot
// be written; else none.
std::optional<Problem> not_replaceable(const std::filesystem::path& bundle);

// The bundle's signing identity as the signing tool reports it.
std::optional<std::string> team(const std::filesystem::path& bundle, const Tools& tools = {});

// Mounts the image at <work>/mount, copies its application to <work>/new and
// detaches it again; the copy's path.
std::expected<std::filesystem::path, Problem> unpack(const std::filesystem::path& image,
                                                     const std::filesystem::path& work,
                                                     const Tools& tools = {});

// Nothing when `app` passes the strict signature check and is signed by `team`;
// SignatureMismatch otherwise.
std::optional<Problem> check_new(const std::filesystem::path& app, const std::string& team,
                                 const Tools& tools = {});

}  // namespace macos

}  // namespace appkit_install
