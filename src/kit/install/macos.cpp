// The steps of the installer that run the image, copy and signing tools.
#include <unistd.h>

#include "core/text/text.hpp"
#include "kit/install/install.hpp"

namespace appkit_install {

namespace {

bool writable(const std::filesystem::path& path) {
    const auto& text = path.native();
    // A zero byte inside the path would end the C string early, and access would then test a
    // different, shorter path.
    return text.find('\0') == std::string::npos && ::access(text.c_str(), W_OK) == 0;
}

void remove_all_ignoring_errors(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The first entry of the listing named "*.app" that is itself a folder.
std::optional<std::filesystem::path> application_in(const std::filesystem::path& folder, bool& listed) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // Tells a folder that could not be opened from one without an application; an error while
    // stepping through the entries ends the loop with `listed` still true.
    listed = !error;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code unreadable;
        // The entry itself is examined, not what it points to, so a link named "Foo.app" is passed
        // over.
        const auto status = entries->symlink_status(unreadable);
        if (!unreadable && std::filesystem::is_directory(status) &&
            detail::is_app_name(entries->path().filename().native()))
            return entries->path();
    }
    return std::nullopt;
}

}  // namespace

namespace macos {

std::optional<Problem> not_replaceable(const std::filesystem::path& bundle) {
    if (!bundle.has_parent_path())
        return std::nullopt;
    const auto folder = bundle.parent_path();
    // The parent is tested as well as the bundle because the swap script creates and renames
    // entries beside the bundle.
    if (!writable(folder) || !writable(bundle))
        return Problem{Problem::Kind::NoPermission, folder};
    return std::nullopt;
}

std::optional<std::string> team(const std::filesystem::path& bundle, const Tools& tools) {
    auto detail = process::run_captured({tools.signer, {"-dv", "--verbose=2", bundle}});
    if (!detail)
        return std::nullopt;
    // codesign writes this description to its error stream, so the captured output is not used.
    // The exit status is not known here either: a failed run shows itself by the absence of a
    // usable team line.
    return team_in(velmora_core::text::repair_utf8(detail->error));
}

std::expected<std::filesystem::path, Problem> unpack(const std::filesystem::path& image,
                                                     const std::filesystem::path& work, const Tools& tools) {
    const auto mount = work / "mount";
    std::error_code error;
    std::filesystem::create_directories(mount, error);
    if (error)
        return std::unexpected(Problem{Problem::Kind::DiskWrite});
    const process::Command attach{
        tools.mounter,
        {"attach", "-nobrowse", "-readonly", "-noautoopen", "-noverify", "-mountpoint", mount, image}};
    // run_quietly gives none when the tool could not start or was killed; none differs from 0, so
    // that counts as a failed attach as well.
    if (process::run_quietly(attach) != 0)
        return std::unexpected(Problem{Problem::Kind::ImageUnreadable});

    // From here the image is attached: whatever happens, it is detached again.
    struct Detach {
        // Both references stay valid in the destructor: `mount` is declared earlier in unpack and
        // so destroyed later, and `tools` belongs to the caller. The detach thus runs on each
        // return below, after the copy has finished, and its result does not change what unpack
        // returns.
        const Tools& tools;
        const std::filesystem::path& mount;
        ~Detach() { (void)process::run_quietly({tools.mounter, {"detach", "-force", mount}}); }
    } detach{tools, mount};

    bool listed = false;
    const auto app = application_in(mount, listed);
    if (!listed || !app)
        return std::unexpected(Problem{Problem::Kind::ImageUnreadable});
    const auto fresh = work / "new";
    // ditto merges into a folder that already exists, so remains of an earlier attempt could end
    // up mixed into the new application.
    remove_all_ignoring_errors(fresh);
    std::filesystem::create_directories(fresh, error);
    if (error)
        return std::unexpected(Problem{Problem::Kind::DiskWrite});
    // The bundle keeps its name: <work>/mount/Foo.app becomes <work>/new/Foo.app.
    const auto copy = fresh / app->filename();
    if (process::run_quietly({tools.copier, {*app, copy}}) != 0)
        return std::unexpected(Problem{Problem::Kind::DiskWrite});
    return copy;
}

std::optional<Problem> check_new(const std::filesystem::path& app, const std::string& team,
                                 const Tools& tools) {
    const bool verified = process::run_quietly({tools.signer, {"--verify", "--deep", "--strict", app}}) == 0;
    // The qualified name is needed because the parameter `team` hides the function. A valid
    // signature alone is not enough: the copy must also report a team, and it must equal the
    // running bundle's.
    const auto signed_by = macos::team(app, tools);
    if (verified && signed_by && *signed_by == team)
        return std::nullopt;
    return Problem{Problem::Kind::SignatureMismatch};
}

}  // namespace macos

}  // namespace appkit_install
