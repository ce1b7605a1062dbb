// Stand-ins for the installer's platform tools, as shell scripts in a folder of
// the test's: the image mounter unpacks a tar archive (which stands in for the
// disk image) at the mount point and logs its calls, the copier copies, and the
// signing tool reports the team written in <bundle>/Contents/team and fails
// the strict check for a bundle holding Contents/tampered.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kit/install/install.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An executable shell script.
inline void write_tool(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec);
}

// An application folder `name` in `root`, signed by `team` (unsigned when empty).
inline void write_app(const std::filesystem::path& root, const std::string& name, const std::string& team,
                      bool tampered = false) {
    write_file(root / name / "Contents" / "MacOS" / "Velmora", "new program");
    if (!team.empty())
        write_file(root / name / "Contents" / "team", team);
    if (tampered)
        write_file(root / name / "Contents" / "tampered", "");
}

// A tar archive at `image` of what `fill` puts into a fresh folder.
inline void write_image(const std::filesystem::path& image,
                        const std::function<void(const std::filesystem::path&)>& fill) {
    const auto root = image.parent_path() / (image.filename().string() + ".root");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    fill(root);
    const std::string command = "tar -cf '" + image.string() + "' -C '" + root.string() + "' .";
    (void)std::system(command.c_str());
    std::filesystem::remove_all(root);
}

struct StandInTools {
    explicit StandInTools(const std::filesystem::path& folder)
        : tools{folder / "hdiutil", folder / "ditto", folder / "codesign", folder / "open"},
          mounter_log(folder / "mounter.log"),
          opened_log(folder / "opened.log") {
        write_tool(tools.mounter, "echo \"$*\" >> \"" + mounter_log.string() + R"sh("
case "$1" in
attach) tar -xf "$8" -C "$7" ;;
detach) rm -rf "$3"/* ;;
esac
)sh");
        write_tool(tools.copier, "cp -R \"$1\" \"$2\"\n");
        write_tool(tools.signer, R"sh(case "$1" in
-dv) if [ -f "$3/Contents/team" ]; then printf 'Executable=%s\nTeamIdentifier=%s\n' "$3" "$(cat "$3/Contents/team")" >&2
     else echo "code object is not signed at all" >&2; fi ;;
--verify) [ ! -e "$4/Contents/tampered" ] ;;
esac
)sh");
        write_tool(tools.opener, "echo \"$1\" >> \"" + opened_log.string() + "\"\n");
    }

    appkit_install::Tools tools;
    std::filesystem::path mounter_log;  // one line per mounter call
    std::filesystem::path opened_log;   // one line per path opened
};

// The id of the process whose command line is exactly `arguments` (each
// followed by a zero byte), waiting up to 5 s for it to appear; -1 when none did.
inline pid_t find_process(const std::string& arguments) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ignored;
            if (entry.is_directory(ignored) && read_file(entry.path() / "cmdline") == arguments)
                return static_cast<pid_t>(std::stol(entry.path().filename()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Ends a child process of this one and reaps it.
inline void end_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace velmora::testing
