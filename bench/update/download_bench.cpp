// Download throughput and memory: the update download (the real thread body:
// streamed, hashed, written, synced and renamed) against `curl -o` fetching the
// same 200 MB image from the same loopback server, in turns within one run.
// Goals: at least 80 % of curl's throughput; resident memory growth under
// 16 MB while downloading (the body is streamed, never held).
//
//   update_download_bench [rounds=3] [megabytes=200]
//
// The server runs in a child process so that only the client's memory is measured.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/update/download.hpp"
#include "kit/update/digest.hpp"
#include "kit/update/manifest.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace update = velmora::update;

// A "megabyte" here is 1,048,576 bytes, so the default 200 make 209,715,200 bytes, while the
// printed rates divide by 1e6.
constexpr std::size_t kBlock = 1 << 20;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The first two fields of statm are total and resident size in pages: 5,000 resident pages of
// 4,096 bytes give 20,480,000. If the file cannot be read the result is 0.
long resident_bytes() {
    long pages_total = 0, pages_resident = 0;
    std::ifstream("/proc/self/statm") >> pages_total >> pages_resident;
    return pages_resident * sysconf(_SC_PAGESIZE);
}

// The highest resident size seen while it runs, sampled every 2 ms.
class PeakResident {
public:
    // The sampler thread starts in the initializer list and uses peak_ and done_ at once, so
    // sampler_ must stay the last member declared.
    PeakResident()
        : peak_(resident_bytes()), sampler_([this] {
              while (!done_.load()) {
                  peak_.store(std::max(peak_.load(), resident_bytes()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    // Must be called exactly once: a thread still joinable at destruction ends the program, and a
    // second join throws. The last reading covers growth since the final sample.
    long stop() {
        done_ = true;
        sampler_.join();
        return std::max(peak_.load(), resident_bytes());
    }

private:
    std::atomic<long> peak_;
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value:
// index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;

    std::string block(kBlock, '\0');
    std::mt19937_64 random(42);
    for (auto& c : block)
        c = static_cast<char>(random());
    // Hashing the block once per megabyte gives the digest of the whole image without holding it.
    // The server repeats the same block as often, so the two must change together.
    appkit_update::digest::Sha256 digest;
    for (std::uint64_t i = 0; i < megabytes; ++i)
        digest.update(std::as_bytes(std::span(block)));
    const std::string sha256 = digest.finish_hex();
    const std::uint64_t size = megabytes * kBlock;

    int ports[2];
    if (pipe(ports) != 0)
        return 1;
    // The block is filled before the fork, so the child inherits it. The server is built only in
    // the child, which leaves through _exit and runs none of the parent's cleanup.
    const pid_t server_pid = fork();
    if (server_pid == 0) {
        // The requested path is ignored, so curl and the update download get the same body
        // whatever address each asks for.
        velmora::testing::LoopbackServer server([&](const std::string&) {
            return velmora::testing::Reply{.body = block, .repeat = megabytes, .piece = kBlock};
        });
        const std::uint16_t port = server.port();
        (void)!write(ports[1], &port, sizeof port);
        pause();  // until the parent ends it
        _exit(0);
    }
    std::uint16_t port = 0;
    // Blocks until the child has built its server and written the port, so no request goes out too
    // early.
    if (read(ports[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    velmora::testing::TempDir dir;
    appkit_update::manifest::Manifest manifest;
    manifest.file = "Velmora-bench.dmg";
    // Size and digest must describe exactly what the server sends, because a round counts as
    // verified only if the download reports success.
    manifest.size = size;
    manifest.sha256 = sha256;

    std::vector<double> ours, theirs;
    long growth = 0;
    bool all_verified = true;
    std::printf("%llu MB from %s, %d rounds\n", static_cast<unsigned long long>(megabytes), base.c_str(),
                rounds);
    // One player's work place: each round's download replaces the last one's folder.
    const auto work =
        std::make_shared<update::WorkPlace>(update::UpdateHome{dir.path() / "cache", dir.path()});
    for (int round = 1; round <= rounds; ++round) {
        const auto curl_file = dir.path() / "curl.out";
        const std::string command = "curl -s -o '" + curl_file.string() + "' '" + base + "/downloads/x.dmg'";
        auto start = Clock::now();
        // Waits for curl to finish, so the two downloads never overlap; the time includes starting
        // the shell and curl.
        const int curl_status = std::system(command.c_str());
        const double curl_mb_s = static_cast<double>(size) / 1e6 / seconds(Clock::now() - start);
        std::filesystem::remove(curl_file);
        if (curl_status != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", curl_status);
            return 1;
        }

        update::EventReceiver receiver;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The last step is replaced by a function that just hands the image back as a Manual
        // result, so no real preparation of an install enters the time.
        update::install::DownloadJob job{
            receiver.sender(),
            base,
            work,
            manifest,
            cancel,
            progress,
            1,
            [](const std::filesystem::path& image,
               const std::filesystem::path&) -> std::expected<appkit_install::Prepared, update::Problem> {
                return appkit_install::Manual{image, {}};
            },
            {}};
        // Read before the sampler starts, so the sampler thread's own memory counts towards the
        // growth.
        const long before = resident_bytes();
        PeakResident peak;
        start = Clock::now();
        // Runs on this thread and returns when finished, so the event can be fetched below without
        // waiting.
        update::install::download(job);
        const double our_mb_s = static_cast<double>(size) / 1e6 / seconds(Clock::now() - start);
        // Keeps the worst round; starting from 0, a round in which memory shrank cannot lower it.
        growth = std::max(growth, peak.stop() - before);
        auto event = receiver.try_receive();
        const bool verified = event && std::get<update::Downloaded>(*event).result.has_value();
        all_verified = all_verified && verified;

        ours.push_back(our_mb_s);
        theirs.push_back(curl_mb_s);
        std::printf("round %d: curl -o %8.1f MB/s   update download %8.1f MB/s (%s)\n", round, curl_mb_s,
                    our_mb_s, verified ? "verified" : "FAILED");
    }
    // The child sits in pause() and ends on this signal; waitpid then reaps it.
    kill(server_pid, SIGTERM);
    waitpid(server_pid, nullptr, 0);

    // Compares the medians, not each round: 800 MB/s against 1,000 gives 80 %, which just meets
    // the goal.
    const double ratio = median(ours) / median(theirs) * 100.0;
    std::printf("median: update download %.1f MB/s, curl -o %.1f MB/s: %.0f %% (goal >= 80 %%) %s\n",
                median(ours), median(theirs), ratio, ratio >= 80.0 ? "met" : "NOT MET");
    std::printf("resident memory growth while downloading: %.1f MB (goal < 16 MB) %s\n",
                static_cast<double>(growth) / 1e6, growth < 16'000'000 ? "met" : "NOT MET");
    // Missed goals are only printed; the exit status depends on verification alone.
    return all_verified ? 0 : 1;
}
