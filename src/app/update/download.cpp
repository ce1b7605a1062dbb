#include "app/update/download.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "kit/install/store.hpp"

namespace velmora::update::install {

namespace {

bool process_ended(std::string_view pid_text) {
    pid_t pid = 0;
    const auto* end = pid_text.data() + pid_text.size();
    const auto [stop, error] = std::from_chars(pid_text.data(), end, pid);
    return error == std::errc() && stop == end && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The work folders beside `work` of players that no longer run: a download
// clears them, so that old images do not pile up.
void remove_abandoned_beside(const std::filesystem::path& work) {
    std::vector<std::filesystem::path> abandoned;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(work.parent_path(), error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (process_ended(entry->path().filename().native()))
            abandoned.push_back(entry->path());
    }
    for (const auto& folder : abandoned)
        std::filesystem::remove_all(folder, error);
}

// The work folder emptied, inside a folder only this user can reach: nobody
// else can plant a link in it or swap the image before it is opened.
bool fresh_work_folder(const std::filesystem::path& work) {
    if (!appkit_install::make_private_folder(work.parent_path()))
        return false;
    remove_abandoned_beside(work);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return ::mkdir(work.c_str(), 0700) == 0;
}

std::expected<appkit_install::Prepared, Problem> fetch(const DownloadJob& job) {
    if (!fresh_work_folder(job.work))
        return std::unexpected(Problem{Problem::Kind::DiskWrite});

    const auto& manifest = job.manifest;
    const auto image = job.work / manifest.file;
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
    if (auto problem = appkit_install::store(body->status(), *body, image, manifest.size, manifest.sha256,
                                             *job.cancel, progress))
        return std::unexpected(*problem);
    body.reset();  // the connection goes before the preparation
    // The verified image stays; a later download empties the folder again.
    if (job.cancel->load(std::memory_order_relaxed))
        return std::unexpected(Problem{Problem::Kind::Interrupted});
    return job.prepare(image, job.work);
}

}  // namespace

void download(const DownloadJob& job) {
    std::unique_lock folder(*job.folder);
    auto outcome = fetch(job);
    folder.unlock();
    job.sender.send(Downloaded{std::move(outcome), job.generation});
}

}  // namespace velmora::update::install
