#include "app/recent/recent.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/data_folder/data_folder.hpp"
#include "core/text/text.hpp"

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

// The name recent.json is kept under before a save replaces it, by what was
// wrong with it; empty when it is missing or a list this player reads.
const char* kept_name(const fs::path& file) {
    const auto text = data_folder::read_capped(file, FILE_CAP);
    if (!text)
        return text.error() == std::errc::no_such_file_or_directory ? "" : "recent.json.unreadable";
    if (!velmora_core::text::is_valid_utf8(*text))
        return "recent.json.unreadable";
    return parse(*text) ? "" : "recent.json.invalid";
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
    // A name that is not UTF-8 cannot be written as JSON text; the others are.
    std::vector<fs::path> written;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(written),
                 [](const fs::path& entry) { return velmora_core::text::is_valid_utf8(entry.native()); });
    const fs::path file = data_dir / "recent.json";
    auto replaced = data_folder::replace_keeping(data_dir, "recent.json", *to_json(written), kept_name(file));
    if (!replaced) {
        std::fprintf(stderr, "velmora: %s is not saved: %s\n", file.c_str(),
                     replaced.error().message().c_str());
        return std::unexpected(replaced.error());
    }
    if (replaced->kept) {
        std::fprintf(stderr, "velmora: %s could not be used; it is kept as %s\n", file.c_str(),
                     replaced->kept->c_str());
    }
    return {};
}

}  // namespace velmora::recent
