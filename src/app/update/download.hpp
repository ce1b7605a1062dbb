// The body of the download thread: renews the update work folder, streams the
// image the manifest names into it, verifies its size and SHA-256, and hands
// it to the installer's preparation; one Downloaded event to the updater.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/update/event.hpp"
#include "app/update/work_folder.hpp"
#include "kit/update/http.hpp"
#include "kit/update/manifest.hpp"

namespace velmora::update::install {

// What the installer makes of the verified image in the work folder.
using Prepare = std::function<std::expected<appkit_install::Prepared, Problem>(
    const std::filesystem::path& image, const std::filesystem::path& work)>;

struct DownloadJob {
    EventSender sender;
    std::string base;                 // the update site's base address
    std::shared_ptr<WorkPlace> work;  // where the player's work folder is renewed
    appkit_update::manifest::Manifest manifest;
    // Shared with the main thread: set there to stop; bytes written so far, written here.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;
    std::uint64_t generation = 0;
    Prepare prepare;
    appkit_update::http::StreamLimits limits;
};

// Blocks for the whole download; sends Downloaded with the job's generation at the end.
void download(const DownloadJob& job);

}  // namespace velmora::update::install
