// Finding the built-in fragment on disk. Linux gives the running program's path
// through /proc/self/exe.
#include "app/builtin/builtin.hpp"

#include <array>
#include <system_error>

namespace velmora::builtin {

namespace fs = std::filesystem;

namespace {
// The folders, relative to the executable's folder, searched in order.
constexpr std::array<std::string_view, 3> candidate_folders = {"../share/velmora", "../Resources", "."};

// The "." case is split off to keep a "/./" out of the path: folder "/opt/bin" gives
// "/opt/bin/minute-of-silence.mp4". The other folders keep their ".." in the result, for example
// "/opt/bin/../Resources/minute-of-silence.mp4".
fs::path candidate(const fs::path& folder, std::string_view relative) {
    if (relative == ".")
        return folder / file_name;
    return folder / relative / file_name;
}
}  // namespace

std::optional<fs::path> executable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

std::optional<fs::path> find() {
    return find_near(executable());
}

std::optional<fs::path> find_near(const std::optional<fs::path>& executable) {
    // A bare program name such as "velmora" has no parent path, so nothing is searched; otherwise
    // the candidates would be taken relative to the current directory.
    if (!executable || !executable->has_parent_path())
        return std::nullopt;
    const fs::path folder = executable->parent_path();
    for (std::string_view relative : candidate_folders) {
        const fs::path path = candidate(folder, relative);
        std::error_code error;
        // The overload with an error code does not throw: a candidate that is missing or cannot be
        // examined counts as no regular file, and the search goes on.
        if (!fs::is_regular_file(path, error))
            continue;  // follows symbolic links
        fs::path canonical = fs::canonical(path, error);
        // Once a file is found, a failure to make its path canonical ends the search; later
        // folders are not tried.
        if (error)
            return std::nullopt;
        return canonical;
    }
    return std::nullopt;
}

fs::path expected_location(const std::optional<fs::path>& executable) {
    if (!executable || !executable->has_parent_path())
        return fs::path(file_name);
    return candidate(executable->parent_path(), candidate_folders.front());
}

std::string missing_text(const std::optional<fs::path>& executable) {
    const std::string detail = "the built-in fragment " + std::string(file_name) +
                               " is not in the app: expected at " + expected_location(executable).string();
    return "Вбудований фрагмент не знайдено: " + detail + ".";
}

}  // namespace velmora::builtin
