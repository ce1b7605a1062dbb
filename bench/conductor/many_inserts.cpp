// What many inserts due at one moment cost with the real engine and real
// decks, side by side with a few: for each count, in a process of its own, the
// peak resident memory, the most threads seen, and how late the first insert
// became active and showed its picture. The inserts fall due 64 s after the
// start, so the preload window (60 s) opens while the engine runs.
//
//   conductor_many_inserts <clips folder> [count...]   (default counts: 3 1000)
//
// The clips come from tests/media/make-clips.sh (red.mp4 is the insert).
// Goal: 1000 inserts cost no more than 3 do, and the first is as punctual.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/conductor/conductor.hpp"
#include "app/media/gst/deck.hpp"

namespace {

namespace conductor = velmora::conductor;
namespace sched = velmora_core::schedule;
using Clock = std::chrono::steady_clock;

constexpr double base_secs = 8 * 3600;  // the wall clock reads 08:00:00 at the start
constexpr double lead = 64.0;           // seconds until the inserts fall due

long status_field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

[[noreturn]] void measure(const std::filesystem::path& clips, int count) {
    const Clock::time_point start = Clock::now();
    auto since_start = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    sched::Settings settings = sched::Settings::defaults();
    for (int k = 0; k < count; ++k) {
        settings.inserts.push_back(
            sched::Insert{clips / "red.mp4", static_cast<std::uint32_t>(base_secs + lead), true, false});
    }
    auto view = std::make_shared<conductor::SharedView>();
    conductor::Channel ends = conductor::channel();
    conductor::spawn(conductor::Connections{std::move(ends.receiver),
                                            std::nullopt,
                                            view,
                                            [] {},
                                            [since_start] {
                                                return sched::Moment{738886, base_secs + since_start()};
                                            },
                                            std::make_unique<velmora::media::gst::Factory>(),
                                            {}});
    ends.sender.send(conductor::Command::ApplySettings{settings});

    const Clock::time_point due = start + std::chrono::seconds(static_cast<int>(lead));
    double active_ms = -1.0;
    double picture_ms = -1.0;
    long most_threads = 0;
    bool ended = false;
    while (Clock::now() < due + std::chrono::seconds(15) && !ended) {
        const conductor::View v = view->copy();
        most_threads = std::max(most_threads, status_field("Threads"));
        if (v.insert_active && active_ms < 0)
            active_ms = ms_since(due);
        if (v.insert && v.insert->frame && picture_ms < 0)
            picture_ms = ms_since(due);
        ended = active_ms >= 0 && !v.insert_active;
        if (v.error) {
            std::fprintf(stderr, "engine error: %s\n", v.error->text.c_str());
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf(
        "%5d inserts: peak memory %7.1f MB, most threads %4ld, first insert active %+7.1f ms, "
        "picture %+7.1f ms, ended %s\n",
        count, static_cast<double>(status_field("VmHWM")) / 1024.0, most_threads, active_ms, picture_ms,
        ended ? "yes" : "no");
    std::fflush(stdout);
    std::_Exit(ended ? 0 : 1);  // like the player, leave without waiting for the engine
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <clips folder> [count...]\n", argv[0]);
        return 2;
    }
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {3, 1000};
    int failed = 0;
    for (const int count : counts) {
        const pid_t child = fork();
        if (child == 0)
            measure(argv[1], count);
        int status = 0;
        waitpid(child, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
