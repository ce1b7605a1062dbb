/*
 * Runs one update check from request to report: the manifest answer is judged first, an offer then
 * gets its list of changes, and the result goes out as a single event.
 */
#include "app/update/check_thread.hpp"

#include "app/update/site.hpp"

namespace velmora::update {

namespace check = appkit_update::check;

void check_site(const CheckJob& job) {
    const check::Site site(job.base);
    auto manifest_answer = appkit_update::http::get_text(
        site.address("downloads/latest-" + std::string(kPlatform) + ".json"), job.limits);
    auto outcome = check::answer(manifest_answer, expected_manifest(), job.version);

    // NoUpdate is the starting value, so an outcome that is neither a problem nor a manifest is
    // reported as no update.
    Checked checked{.result = check::NoUpdate{}, .generation = job.generation};
    if (auto* problem = std::get_if<Problem>(&outcome)) {
        checked.result = *problem;
    } else if (auto* offered = std::get_if<appkit_update::manifest::Manifest>(&outcome)) {
        // The list of changes is a nicety: losing it never fails the check.
        auto list_answer = appkit_update::http::get_text(
            site.address("api/releases?after=" + job.version + "&platform=" + std::string(kPlatform)),
            job.limits);
        // Stays empty when the request brought no body; changes() is called all the same.
        std::optional<std::vector<check::Release>> releases;
        if (list_answer.body)
            releases = check::read_releases(list_answer.status, *list_answer.body);
        const auto running =
            appkit_update::version::Version::parse(job.version).value_or(appkit_update::version::Version{});
        auto changes = check::changes(*offered, running, releases);
        // The line before still reads the manifest, so the move has to come after it.
        checked.result = check::Offer{std::move(*offered), std::move(changes)};
    }
    job.sender.send(std::move(checked));
}

}  // namespace velmora::update
