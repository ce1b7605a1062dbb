#include "app/update/download.hpp"

#include "kit/install/store.hpp"

namespace velmora::update::install {

namespace {

std::expected<appkit_install::Prepared, Problem> fetch(const DownloadJob& job) {
    const auto work = job.work->renew();
    if (!work)
        return std::unexpected(Problem{Problem::Kind::DiskWrite});

    const auto& manifest = job.manifest;
    const auto address = appkit_update::check::Site(job.base).address("downloads/" + manifest.file);
    auto body = appkit_update::http::Stream::open(address, job.limits, *job.cancel);
    if (!body) {
        // Waiting for the head also stops at cancel; that is no fault of the site.
        const bool cancelled = job.cancel->load(std::memory_order_relaxed);
        return std::unexpected(Problem{cancelled ? Problem::Kind::Interrupted : Problem::Kind::Unreachable});
    }
    auto progress = [counter = job.progress](std::uint64_t total) {
        counter->store(total, std::memory_order_relaxed);
    };
    if (auto problem = appkit_install::store(body->status(), *body, work->folder(), manifest.file,
                                             manifest.size, manifest.sha256, *job.cancel, progress))
        return std::unexpected(*problem);
    body.reset();  // the connection goes before the preparation
    // The verified image stays; a later download replaces the folder.
    if (job.cancel->load(std::memory_order_relaxed))
        return std::unexpected(Problem{Problem::Kind::Interrupted});
    return job.prepare(work->path() / manifest.file, work->path());
}

}  // namespace

void download(const DownloadJob& job) {
    std::unique_lock one_at_a_time(job.work->downloads());
    auto outcome = fetch(job);
    one_at_a_time.unlock();
    job.sender.send(Downloaded{std::move(outcome), job.generation});
}

}  // namespace velmora::update::install
