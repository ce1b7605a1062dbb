/*
 * Compares inserts and writes the settings as JSON. Path equality goes through components(), which
 * splits the text without touching the file system, and both insert equality here and the
 * due-check's identity rest on it. The JSON is built by hand in a fixed key order, after a check
 * that every path can be written.
 */
#include "core/schedule/settings.hpp"

#include <string_view>
#include <vector>

#include "core/text/text.hpp"

namespace velmora_core::schedule {

namespace {

// The components of a POSIX path as they count for equality: the root, then
// every non-empty piece; "." is kept only as the very first component.
std::vector<std::string_view> components(const std::filesystem::path& path) {
    // The pieces are views into the path's own string, so the path must outlive the returned
    // vector.
    std::string_view rest = path.native();
    std::vector<std::string_view> parts;
    const bool rooted = rest.starts_with('/');
    if (rooted) {
        parts.push_back("/");
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // "./a/./b" gives ".", "a", "b", and "/./a" gives "/", "a". Doubled and trailing slashes
        // vanish, so "a/" equals "a". A ".." is kept: "a/../b" differs from "b".
        if (piece.empty() || (piece == "." && !(parts.empty() && !rooted))) {
            continue;
        }
        parts.push_back(piece);
    }
    return parts;
}

const char* idle_name(Idle idle) {
    return idle == Idle::Skip ? "Skip" : "Show";
}
const char* fit_name(InsertFit fit) {
    return fit == InsertFit::Fill ? "Fill" : "Fit";
}
const char* bool_name(bool value) {
    return value ? "true" : "false";
}

// One insert as a JSON object, indented as the writer lays out the document.
// The caller has checked that the path is UTF-8.
void append_insert(std::string& out, const Insert& insert) {
    out += "    {\n      \"enabled\": ";
    out += bool_name(insert.enabled);
    out += ",\n      \"time\": ";
    out += std::to_string(insert.time);
    out += ",\n      \"builtin\": ";
    out += bool_name(insert.builtin);
    out += ",\n      \"path\": ";
    text::append_json_string(out, insert.path.native());
    out += "\n    }";
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

// Here `enabled` counts, unlike in the due-check's Identity: switching an insert off makes it a
// different value.
bool operator==(const Insert& a, const Insert& b) {
    return a.enabled == b.enabled && a.time == b.time && a.builtin == b.builtin && same_path(a.path, b.path);
}

Settings Settings::defaults() {
    return Settings{};
}

Settings Settings::first_run() {
    Settings settings;
    // One enabled built-in insert at 9 × 3600 = 32400, nine in the morning; its path is empty.
    settings.inserts.push_back(Insert{.path = {}, .time = 32400, .enabled = true, .builtin = true});
    return settings;
}

std::string Settings::to_json() const {
    // Checked before anything is built, so one bad path yields an empty string instead of half a
    // document. Success is never empty, so callers can tell the two apart.
    for (const Insert& insert : inserts) {
        if (!text::is_valid_utf8(insert.path.native())) {
            return {};
        }
    }
    std::string out = "{\n  \"inserts\": [";
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        // The separator goes before each insert, which leaves no comma after the last one; JSON
        // forbids it.
        out += i == 0 ? "\n" : ",\n";
        append_insert(out, inserts[i]);
    }
    // With no inserts the bracket closes on the same line, giving "[]".
    out += inserts.empty() ? "],\n" : "\n  ],\n";
    out += "  \"idle\": \"";
    out += idle_name(idle);
    out += "\",\n  \"insert_fit\": \"";
    out += fit_name(insert_fit);
    out += "\",\n  \"rewind_at_end\": ";
    out += bool_name(rewind_at_end);
    out += ",\n  \"insert_muted\": ";
    out += bool_name(insert_muted);
    out += ",\n  \"check_updates\": ";
    out += bool_name(check_updates);
    out += "\n}";
    return out;
}

}  // namespace velmora_core::schedule
