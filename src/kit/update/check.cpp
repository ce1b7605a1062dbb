/*
 * Turns what the update site sent into a decision and a list of changes. The manifest answer is
 * sorted into no update, a newer manifest or a problem, while the release list is decoded
 * separately and tolerantly, entry by entry. Both meet where the changes are put together: the
 * accepted manifest sets the upper bound and the running version the lower one. The functions keep
 * no state between calls, so the order comes only from the values passed on.
 */
#include "kit/update/check.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/text/text.hpp"
#include "kit/update/json.hpp"

namespace appkit_update::check {

namespace {

using Json = nlohmann::json;
using problem::Problem;
using version::Version;

bool same_numbers(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) == std::tie(b.major, b.minor, b.patch);
}

// Compares the numbers only, in the order major, minor, patch, so the `pre` part plays no role
// here: 1.10.0 is above 1.9.9, but 1.4.0 is not above a 1.4.0 that has a `pre`.
bool numbers_above(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

// A list of strings under `key`, empty when absent; none when it is anything else.
std::optional<std::vector<std::string>> lines_of(const Json& notes, const char* key) {
    std::vector<std::string> lines;
    auto found = notes.find(key);
    if (found == notes.end())
        return lines;
    if (!found->is_array())
        return std::nullopt;
    for (const Json& line : *found) {
        if (!line.is_string())
            return std::nullopt;
        lines.push_back(line.get<std::string>());
    }
    return lines;
}

// Only `version` is required, and its text is not parsed here. An absent `released` or `notes`
// leaves the field empty, but one of the wrong type refuses the whole entry: `"released": 5` drops
// the release, not just its date.
std::optional<Release> decode_release(const Json& item) {
    if (!item.is_object())
        return std::nullopt;
    Release release;
    auto version = item.find("version");
    if (version == item.end() || !version->is_string())
        return std::nullopt;
    release.version = version->get<std::string>();
    if (auto released = item.find("released"); released != item.end()) {
        if (!released->is_string())
            return std::nullopt;
        release.released = released->get<std::string>();
    }
    if (auto notes = item.find("notes"); notes != item.end()) {
        if (!notes->is_object())
            return std::nullopt;
        auto en = lines_of(*notes, "en");
        auto uk = lines_of(*notes, "uk");
        if (!en || !uk)
            return std::nullopt;
        release.notes = manifest::Notes{std::move(*en), std::move(*uk)};
    }
    return release;
}

}  // namespace

Site::Site(std::string_view base) {
    // Trimming has to come first: in "base// " the final space would otherwise hide the slashes
    // from the loop.
    base = velmora_core::text::trim_unicode_space(base);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    base_ = std::string(base);
}

std::string Site::address(std::string_view path) const {
    std::string address = base_;
    address += '/';
    address += path;
    return address;
}

std::vector<ChangelogEntry> Offer::changelog(bool ukrainian_first) const {
    std::vector<ChangelogEntry> entries;
    for (const auto& release : changes) {
        // Both branches are lvalues of one type, so this binds to the stored notes without a copy.
        // The returned entries point into `changes` and hold only while the offer lives and its
        // releases stay unmodified.
        const auto& first = ukrainian_first ? release.notes.uk : release.notes.en;
        const auto& second = ukrainian_first ? release.notes.en : release.notes.uk;
        if (!first.empty())
            entries.emplace_back(release.version, first);
        else if (!second.empty())
            entries.emplace_back(release.version, second);
    }
    return entries;
}

Outcome answer(const Answer& answer, const Expect& expect, std::string_view running) {
    // Tested before the status, which means nothing without a body.
    if (!answer.body)
        return Problem{Problem::Kind::Unreachable};
    if (answer.status == 404)
        return NoUpdate{};
    if (answer.status != 200)
        return Problem{Problem::Kind::BadAnswer};
    auto read = manifest::Manifest::read(*answer.body, expect);
    auto* accepted = std::get_if<manifest::Manifest>(&read);
    if (!accepted)
        return Problem{Problem::Kind::BadAnswer};
    auto offered = Version::parse(accepted->version);
    auto current = Version::parse(running);
    // A running version that does not parse ends in no update, not in a problem.
    if (offered && current && offered->is_newer_than(*current))
        return std::move(*accepted);
    return NoUpdate{};
}

std::optional<std::vector<Release>> read_releases(std::uint16_t status, std::string_view text) {
    if (status != 200)
        return std::nullopt;
    auto value = appkit_update::json::parse(text);
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<Release> releases;
    for (const Json& item : *value) {
        if (auto release = decode_release(item))
            releases.push_back(std::move(*release));
    }
    return releases;
}

std::vector<Release> changes(const manifest::Manifest& offered, const Version& running,
                             const std::optional<std::vector<Release>>& releases) {
    // The manifest's version always reads: the manifest rules require it.
    const Version top = Version::parse(offered.version).value_or(Version{});
    // The pointers refer into `releases`; the entries are copied only when the result is built.
    std::vector<std::pair<Version, const Release*>> kept;
    if (releases) {
        for (const auto& release : *releases) {
            auto v = Version::parse(release.version);
            if (v && v->is_newer_than(running) && !numbers_above(*v, top))
                kept.emplace_back(std::move(*v), &release);
        }
    }
    // Stable, so that of entries with equal versions the one listed first stays first and survives
    // the removal below, which compares neighbours only.
    std::ranges::stable_sort(kept,
                             [](const auto& a, const auto& b) { return a.first.is_newer_than(b.first); });
    // Of neighbours with the same numbers and the same kind, the first stays.
    auto same_entry = [](const auto& a, const auto& b) {
        return same_numbers(a.first, b.first) && a.first.pre.has_value() == b.first.pre.has_value();
    };
    kept.erase(std::unique(kept.begin(), kept.end(), same_entry), kept.end());

    std::vector<Release> result;
    const bool has_top =
        std::ranges::any_of(kept, [&](const auto& pair) { return same_numbers(pair.first, top); });
    // Also covers an absent or fully filtered list, so the result always has at least one entry.
    if (!has_top)
        result.push_back(Release{offered.version, offered.released, offered.notes});
    for (const auto& [v, release] : kept)
        result.push_back(*release);
    return result;
}

}  // namespace appkit_update::check
