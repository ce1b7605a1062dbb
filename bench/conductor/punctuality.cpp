// How punctual scheduled inserts are with the real engine and real decks.
// Schedules many inserts a few seconds apart on a clock that runs with the
// steady clock, and measures, per insert, the delay from its scheduled instant
// to (a) the first published View with insert_active and (b) the first View
// holding an insert picture; it also checks that the insert's picture was
// there when its run started and that no View ever showed the insert with
// opacity but without a picture (a black frame).
//
//   conductor_punctuality <clips folder> [inserts=40] [spacing s=6] [main clip|idle]
//
// The clips come from tests/media/make-clips.sh. The main clip (count-25.mp4
// unless named) is kept playing throughout; "idle" runs with nothing open.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
constexpr double lead = 10.0;           // seconds before the first insert

struct Insert {
    Clock::time_point due;
    std::optional<Clock::time_point> active;
    std::optional<Clock::time_point> picture;
    bool picture_at_start = false;
};

struct Record {
    std::mutex mutex;
    std::vector<Insert> inserts;
    std::size_t current = 0;        // the next insert to become active
    bool was_active = false;
    int black_frames = 0;
    std::size_t done = 0;           // runs ended
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> delays) {
    if (delays.empty()) {
        std::printf("%-34s none\n", what);
        return;
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))]; };
    std::printf("%-34s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (n=%zu)\n", what, at(0.5), at(0.99), delays.back(),
                delays.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <clips folder> [inserts] [spacing s] [main clip|idle]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path clips = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 40;
    const double spacing = argc > 3 ? std::atof(argv[3]) : 6.0;
    const std::string main_clip = argc > 4 ? argv[4] : "count-25.mp4";
    const bool with_main = main_clip != "idle";

    const Clock::time_point start = Clock::now();
    auto since_start = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    auto record = std::make_shared<Record>();
    sched::Settings settings = sched::Settings::defaults();
    for (int k = 0; k < count; ++k) {
        const auto time = static_cast<std::uint32_t>(base_secs + lead + spacing * k);
        settings.inserts.push_back(sched::Insert{clips / "red.mp4", time, true, false});
        record->inserts.push_back(Insert{start + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(time - base_secs))});
    }

    auto view = std::make_shared<conductor::SharedView>();
    // Called on the engine thread right after each View that changed.
    auto wake = [view, record] {
        const auto now = Clock::now();
        const conductor::View v = view->copy();
        std::lock_guard lock(record->mutex);
        const bool picture = v.insert && v.insert->frame.has_value();
        if (v.alpha > 0.0F && !picture) ++record->black_frames;
        if (v.insert_active && !record->was_active && record->current < record->inserts.size()) {
            Insert& insert = record->inserts[record->current++];
            insert.active = now;
            insert.picture_at_start = picture;
        }
        if (v.insert_active && picture && record->current > 0) {
            Insert& insert = record->inserts[record->current - 1];
            if (!insert.picture) insert.picture = now;
        }
        if (!v.insert_active && record->was_active) ++record->done;
        record->was_active = v.insert_active;
    };

    conductor::Channel ends = conductor::channel();
    conductor::spawn(conductor::Connections{
        std::move(ends.receiver), std::nullopt, view, wake,
        [since_start] { return sched::Moment{738886, base_secs + since_start()}; },
        std::make_unique<velmora::media::gst::Factory>(), {}});
    ends.sender.send(conductor::Command::ApplySettings{settings});
    if (with_main) ends.sender.send(conductor::Command::Open{clips / main_clip});

    // Keeps the main video playing: it is short, so it is started again at its end.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(lead + spacing * count + 10.0));
    while (Clock::now() < deadline) {
        {
            std::unique_lock lock(record->mutex);
            if (record->done >= static_cast<std::size_t>(count)) break;
        }
        const conductor::View v = view->copy();
        if (with_main && v.main && !v.main->playing && !v.insert_active) ends.sender.send(conductor::Command::Play{});
        if (v.error) {
            std::fprintf(stderr, "engine error: %s\n", v.error->text.c_str());
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ends.sender.send(conductor::Command::Shutdown{});
    std::unique_lock lock(record->mutex);
    std::vector<double> to_active;
    std::vector<double> to_picture;
    int with_picture = 0;
    for (const Insert& insert : record->inserts) {
        if (insert.active) to_active.push_back(ms(*insert.active - insert.due));
        if (insert.picture) to_picture.push_back(ms(*insert.picture - insert.due));
        with_picture += insert.picture_at_start ? 1 : 0;
    }
    std::printf("inserts scheduled %d, fired %zu, ended %zu (%s)\n", count, to_active.size(), record->done,
                with_main ? ("main video " + main_clip + " playing").c_str() : "nothing open");
    report("due -> insert_active in View", to_active);
    report("due -> first insert picture", to_picture);
    std::printf("first picture ready when the run started: %d of %zu\n", with_picture, to_active.size());
    std::printf("Views with opacity but no insert picture: %d\n", record->black_frames);
    std::fflush(stdout);
    // Like the player, leave without waiting for the engine thread.
    std::_Exit(to_active.size() == static_cast<std::size_t>(count) && record->black_frames == 0 ? 0 : 1);
}
