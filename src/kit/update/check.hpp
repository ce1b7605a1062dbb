// Reading and deciding for the update check: the site's base address, the
// manifest answer, the release list, the changes since the running version, and
// the notes the banner shows. No requests are made here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kit/update/expect.hpp"
#include "kit/update/manifest.hpp"
#include "kit/update/problem.hpp"
#include "kit/update/version.hpp"

namespace appkit_update::check {

// The update site's base address: Unicode white space trimmed from both ends,
// then every trailing "/" removed, so that "{base}/path" never has two slashes.
class Site {
public:
    explicit Site(std::string_view base);
    const std::string& base() const { return base_; }
    // The base, one "/", then `path` (given without its leading slash).
    std::string address(std::string_view path) const;

private:
    std::string base_;
};

// An HTTP answer. `body` is absent when the request could not be made or
// answered, or its body could not be read as text within the limit; `status`
// means nothing then.
struct Answer {
    std::uint16_t status = 0;
    std::optional<std::string> body;
};

// One entry of the release list, as the site sends it (notes not cleaned).
struct Release {
    std::string version;
    std::string released;
    manifest::Notes notes;

    friend bool operator==(const Release&, const Release&) = default;
};

// What a changelog pair borrows from an offer: a version text and its lines.
using ChangelogEntry = std::pair<std::string_view, std::span<const std::string>>;

// An available update: the newer manifest and the releases since the running
// version, newest first, up to the offered one.
struct Offer {
    manifest::Manifest manifest;
    std::vector<Release> changes;

    // Per release, its lines in the first language that has any (Ukrainian
    // then English, or the other way round); releases without lines are skipped.
    std::vector<ChangelogEntry> changelog(bool ukrainian_first) const;

    friend bool operator==(const Offer&, const Offer&) = default;
};

struct NoUpdate {
    friend bool operator==(NoUpdate, NoUpdate) = default;
};

// What the manifest answer says.
using Outcome = std::variant<NoUpdate, manifest::Manifest, problem::Problem>;

// No body: Unreachable. 200: the manifest when it is accepted and newer than
// `running`, else no update (refused: BadAnswer). 404: no update. Else BadAnswer.
Outcome answer(const Answer& answer, const Expect& expect, std::string_view running);

// The entries of a 200 answer holding a JSON array; the elements that do not
// decode are skipped. None for another status or another document.
std::optional<std::vector<Release>> read_releases(std::uint16_t status, std::string_view text);

// The releases after `running` up to the offered numbers, newest first, one per
// version, with an entry made from the manifest in front when none has its numbers.
std::vector<Release> changes(const manifest::Manifest& offered, const version::Version& running,
                             const std::optional<std::vector<Release>>& releases);

}  // namespace appkit_update::check
