/*
 * Finds the bundle of the running executable, weighs whether an update can replace it, and starts
 * the replacement. The bundle path goes into prepare_for, which takes the signing team of the
 * running bundle, has the image unpacked into the work folder and checks the copy against that
 * team. A Staged result then goes to launch, which writes the swap script into the work folder and
 * starts it with this process's id. Nothing is remembered between these calls, so launch needs the
 * same work folder, whose removal it leaves to the script.
 */
#include "kit/install/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/io/write.hpp"
#include "core/text/text.hpp"

namespace appkit_install {

namespace {

// The text after the last "." of `name`, when that "." is not its first character.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    // "Foo.app" gives "app", "Foo." gives an empty text, and ".app" gives an empty text too
    // because its dot is at position 0.
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// Call it directly after the failing call: any library call in between may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The swap script at `path`, with default permissions (it runs through the shell).
std::error_code write_script(const std::filesystem::path& path) {
    // A new file: nothing found at the name is ever written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return last_error();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    std::error_code error = velmora_core::io::write_all(fd, kSwapScript);
    // A failing close is reported too, as it can be the first sign of a lost write, but it does
    // not replace an earlier write error.
    if (::close(fd) != 0 && !error)
        error = last_error();
    return error;
}

}  // namespace

namespace detail {
bool is_app_name(std::string_view name) {
    return extension_of(name) == "app";
}
}  // namespace detail

std::optional<std::filesystem::path> running_bundle() {
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return bundle_of(executable);
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    // For /Applications/Foo.app/Contents/MacOS/Foo the three parents end at /Applications/Foo.app.
    // A path ending in "MacOS/" has an empty filename and is refused, though its parents would
    // match.
    if (executable.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        !detail::is_app_name(bundle.filename().native()))
        return std::nullopt;
    return bundle;
}

// The order matters: the checks that end in Manual come before unpacking, so an update that cannot
// install itself costs no mount or copy. The running team must be known first, because check_new
// has nothing to compare with otherwise.
std::expected<Prepared, Problem> prepare_for(const std::filesystem::path& image,
                                             const std::filesystem::path& work,
                                             const std::optional<std::filesystem::path>& bundle,
                                             const Tools& tools) {
    if (!bundle)
        return Manual{image, Problem{Problem::Kind::NotInBundle}};
    if (auto problem = macos::not_replaceable(*bundle))
        return Manual{image, *problem};
    const auto running_team = macos::team(*bundle, tools);
    if (!running_team)
        return Manual{image, Problem{Problem::Kind::Unsigned}};
    auto app = macos::unpack(image, work, tools);
    if (!app)
        return std::unexpected(app.error());
    if (auto problem = macos::check_new(*app, *running_team, tools)) {
        // A rejected copy does not stay in the work folder. A failing removal is ignored so that
        // the caller gets the signature problem.
        std::error_code ignored;
        std::filesystem::remove_all(*app, ignored);
        return std::unexpected(*problem);
    }
    return Staged{image, *app, *bundle};
}

std::optional<std::string> team_in(std::string_view detail) {
    constexpr std::string_view kPrefix = "TeamIdentifier=";
    while (!detail.empty()) {
        const auto end = detail.find('\n');
        std::string_view line = detail.substr(0, end);
        detail = end == std::string_view::npos ? std::string_view() : detail.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(kPrefix))
            continue;
        const auto team = velmora_core::text::trim_unicode_space(line.substr(kPrefix.size()));
        // The first matching line decides: "TeamIdentifier=not set" returns none even if a later
        // line names a team.
        if (team.empty() || team == "not set")
            return std::nullopt;
        return std::string(team);
    }
    return std::nullopt;
}

process::Command swap_command(const std::filesystem::path& script, pid_t pid,
                              const std::filesystem::path& new_app, const std::filesystem::path& bundle,
                              const std::filesystem::path& opener, const std::filesystem::path& folder) {
    // The script's own path becomes $0 in the shell, so the process id is $1 and the folder is $5;
    // this order must match the assignments at the top of kSwapScript.
    return {"/bin/sh", {script, std::to_string(pid), new_app, bundle, opener, folder}};
}

std::expected<void, std::error_code> launch(const Staged& staged, const std::filesystem::path& work,
                                            const Tools& tools) {
    const auto script = work / "swap.sh";
    if (auto error = write_script(script))
        return std::unexpected(error);
    const auto command = swap_command(script, ::getpid(), staged.app, staged.bundle, tools.opener, work);
    // Success means that the shell was started. What the script does later, after this process has
    // exited, is not reported back.
    if (auto error = process::start_detached(command))
        return std::unexpected(error);
    return {};
}

bool open(const std::filesystem::path& target, const Tools& tools) {
    return process::start_inheriting({tools.opener, {target}});
}

}  // namespace appkit_install
