#include "app/media/gst/keeper.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora::media::gst {

using namespace std::chrono_literals;

struct Keeper::Shared {
    std::filesystem::path path;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Started> started;  // guarded by `mutex`: set when the start returns, until taken
    bool let_go = false;             // guarded by `mutex`
    std::atomic<bool> start_returned{false};
    std::atomic<Preroll> preroll{Preroll::Waiting};

    bool letting_go() {
        std::lock_guard lock(mutex);
        return let_go;
    }
};

namespace {

// How long one look at the preroll waits before it checks for a let-go.
constexpr GstClockTime preroll_look = 20 * GST_MSECOND;

// Waits for the pipeline to reach PAUSED, then makes the first seek; gives up
// when let go. Keeper thread.
Preroll await_preroll(GstElement* player, const std::function<bool(GstElement*)>& seek,
                      const std::function<bool()>& letting_go) {
    while (!letting_go()) {
        const GstStateChangeReturn state = gst_element_get_state(player, nullptr, nullptr, preroll_look);
        if (state == GST_STATE_CHANGE_FAILURE) {
            return Preroll::Refused;
        }
        if (state != GST_STATE_CHANGE_ASYNC) {
            return seek(player) ? Preroll::Sought : Preroll::Unsought;
        }
    }
    return Preroll::Waiting;
}

// Builds under a sanitizer allocate with the sanitizer's own allocator; glibc's
// then holds nothing, and trimming it breaks its bookkeeping of threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_allocates = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool glibc_allocates = false;
#else
constexpr bool glibc_allocates = true;
#endif
#else
constexpr bool glibc_allocates = true;
#endif

// A pipeline's decoders and queues allocate and free on threads of their own,
// spread over glibc's many per-thread heaps, which keep the freed memory
// resident for later use; with videos opened again and again for hours that
// held memory crept up. Once a pipeline is down, the wholly free pages of
// every heap go back to the system.
void give_back_free_pages() {
    if constexpr (glibc_allocates) {
        malloc_trim(0);
    }
}

}  // namespace

// A FIFO without a writer holds its reader in open(2) for ever, and a start
// that never returns keeps its thread and pipeline. Opening the writing end
// for a moment, writing nothing, lets the reader in to an empty stream, after
// which the start ends on its own. Tried until the start has returned, for
// at most ten seconds; anything that is not a FIFO is left alone.
void Keeper::unjam(std::shared_ptr<Shared> shared) {
    try {
        std::thread([shared] {
            for (int round = 0; round < 200 && !shared->start_returned.load(); ++round) {
                struct stat status {};
                if (::stat(shared->path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
                    return;
                }
                const int fd = ::open(shared->path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
                std::this_thread::sleep_for(50ms);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the start ends when its file lets it.
    }
}

Keeper::Keeper(Work work, std::filesystem::path path) : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    try {
        std::thread([shared = shared_, work = std::move(work)] {
            pthread_setname_np(pthread_self(), "deck");
            Started started = work.start();
            // The keeper's own hold: the pipeline goes down here, whoever took it.
            std::shared_ptr<Gain> gain = started ? started->gain : nullptr;
            {
                std::lock_guard lock(shared->mutex);
                shared->started = std::move(started);
                shared->start_returned.store(true);
            }
            if (gain) {
                shared->preroll.store(
                    await_preroll(gain->player.get(), work.seek, [&] { return shared->letting_go(); }));
            }
            std::optional<Started> unclaimed;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->let_go; });
                unclaimed = std::exchange(shared->started, std::nullopt);
            }
            unclaimed.reset();
            if (gain) {
                gain->stop_player();
            }
            gain.reset();
            give_back_free_pages();
        }).detach();
    } catch (const std::system_error& error) {
        shared_->started = std::unexpected(std::string(error.what()));
        shared_->start_returned.store(true);
    }
}

Keeper::~Keeper() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->let_go = true;
    }
    shared_->wake.notify_one();
    if (!shared_->start_returned.load()) {
        unjam(shared_);
    }
}

std::optional<Started> Keeper::take() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->started, std::nullopt);
}

Preroll Keeper::preroll() const {
    return shared_->preroll.load();
}

}  // namespace velmora::media::gst
