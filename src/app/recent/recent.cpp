#include "app/recent/recent.hpp"

#include <algorithm>
#include <iterator>

#include "app/data_folder/data_folder.hpp"

namespace velmora::recent {

namespace fs = std::filesystem;

namespace {

// Components as the comparison sees them: whether rooted, then the names
// without empty and "." ones.
std::pair<bool, std::vector<std::string_view>> components(const std::string& text) {
    std::vector<std::string_view> names;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (!name.empty() && name != ".")
            names.push_back(name);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return {text.starts_with('/'), std::move(names)};
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
    return components(a.native()) == components(b.native());
}

Recent Recent::load(const fs::path& data_dir) {
    Recent recent;
    const auto text = data_folder::read_capped(data_dir / "recent.json", FILE_CAP);
    if (!text)
        return recent;
    const auto entries = parse(*text);
    if (!entries)
        return recent;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        recent.remember(fs::path(*it));
    return recent;
}

void Recent::remember(fs::path path) {
    std::erase_if(entries_, [&](const fs::path& entry) { return same_path(entry, path); });
    entries_.insert(entries_.begin(), std::move(path));
    if (entries_.size() > LIMIT)
        entries_.resize(LIMIT);
}

std::vector<fs::path> Recent::existing() const {
    std::vector<fs::path> shown;
    for (const auto& entry : entries_) {
        // A name with a NUL byte cannot reach the file system; the call would
        // see only its beginning.
        if (entry.native().find('\0') != std::string::npos)
            continue;
        std::error_code error;
        if (fs::is_regular_file(entry, error))
            shown.push_back(entry);
    }
    return shown;
}

std::expected<void, std::error_code> Recent::save(const fs::path& data_dir) const {
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error)
        return std::unexpected(error);
    const auto text = to_json(entries_);
    if (!text)
        return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    if (auto replaced = data_folder::replace(data_dir, "recent.json", *text); !replaced)
        return std::unexpected(replaced.error());
    return {};
}

}  // namespace velmora::recent
