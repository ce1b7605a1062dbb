// How punctual scheduled inserts are with the real engine and real decks.
// Schedules many inserts a few seconds apart on a clock that runs with the
// steady clock, and measures, per insert, the delay from its scheduled instant
// to (a) the first published View with insert_active and (b) the first View
// holding an insert picture; it also checks that the insert's picture was
// there when its run started and that no View ever showed the insert with
// opacity but without a picture (a black frame). Every engine tick is timed:
// the tick must never wait on a file or a device.
//
//   conductor_punctuality <clips folder> [inserts=40] [spacing s=6] [main clip|idle] [fifo]
//
// The clips come from tests/media/make-clips.sh. The main clip (count-25.mp4
// unless named) is kept playing throughout; "idle" runs with nothing open.
//
// Inserts 60 s apart are the case where the preload of one insert opens in the
// very tick in which the one before it falls due. Gaps longer than a run are
// shortened so that such a schedule takes minutes, not hours: once a run has
// ended and the next insert is more than 8 s away, the wall clock jumps ahead
// to 5 s before it. The due-check ignores the jump tick and the preloads keep
// their pattern (the next one opened when the last one fell due).
//
// With "fifo", a FIFO that nobody writes to (a new one each time) is opened as
// a main video every 4 s: each such opening hangs until the deck gives it up,
// so the engine always has an opening that waits on its file; those openings'
// errors are expected.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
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
constexpr double skip_beyond = 8.0;     // a gap longer than this after a run is shortened...
constexpr double skip_to = 5.0;         // ...to this many seconds before the next insert
constexpr double fifo_every = 4.0;      // seconds between FIFO openings

struct Insert {
    Clock::time_point due;
    std::optional<Clock::time_point> active;
    std::optional<Clock::time_point> picture;
    bool picture_at_start = false;
};

struct Record {
    std::mutex mutex;
    std::vector<Insert> inserts;
    std::size_t current = 0;  // the next insert to become active
    bool was_active = false;
    int black_frames = 0;
    std::size_t done = 0;  // runs ended
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void report(const char* what, std::vector<double> delays) {
    if (delays.empty()) {
        std::printf("%-34s none\n", what);
        return;
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) {
        return delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
    };
    std::printf("%-34s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (n=%zu)\n", what, at(0.5), at(0.99),
                delays.back(), delays.size());
}

// The engine's loop, as conductor::spawn runs it, with every tick timed.
// Engine thread only until the thread is joined.
struct Engine {
    std::vector<double> tick_ms;
    std::thread thread;

    void start(conductor::Connections connections) {
        thread = std::thread([this, connections = std::move(connections)]() mutable {
            conductor::Conductor engine(std::move(connections));
            for (;;) {
                const auto start = Clock::now();
                const auto nap = engine.tick();
                tick_ms.push_back(ms(Clock::now() - start));
                std::this_thread::sleep_for(nap);
                if (engine.quitting())
                    return;
            }
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <clips folder> [inserts] [spacing s] [main clip|idle] [fifo]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path clips = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 40;
    const double spacing = argc > 3 ? std::atof(argv[3]) : 6.0;
    const std::string main_clip = argc > 4 ? argv[4] : "count-25.mp4";
    const bool with_main = main_clip != "idle";
    const bool with_fifo = argc > 5 && std::string(argv[5]) == "fifo";

    std::filesystem::path fifo_dir;
    if (with_fifo) {
        std::string pattern = (std::filesystem::temp_directory_path() / "punctuality-XXXXXX").string();
        fifo_dir = ::mkdtemp(pattern.data());
    }

    const Clock::time_point start = Clock::now();
    auto since_start = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto skipped = std::make_shared<std::atomic<double>>(0.0);  // seconds the wall clock has jumped ahead

    auto record = std::make_shared<Record>();
    sched::Settings settings = sched::Settings::defaults();
    for (int k = 0; k < count; ++k) {
        const auto time = static_cast<std::uint32_t>(base_secs + lead + spacing * k);
        settings.inserts.push_back(sched::Insert{clips / "red.mp4", time, true, false});
        record->inserts.push_back(Insert{start + seconds(time - base_secs)});
    }

    auto view = std::make_shared<conductor::SharedView>();
    // Called on the engine thread right after each View that changed.
    auto wake = [view, record] {
        const auto now = Clock::now();
        const conductor::View v = view->copy();
        std::lock_guard lock(record->mutex);
        const bool picture = v.insert && v.insert->frame.has_value();
        if (v.alpha > 0.0F && !picture)
            ++record->black_frames;
        if (v.insert_active && !record->was_active && record->current < record->inserts.size()) {
            Insert& insert = record->inserts[record->current++];
            insert.active = now;
            insert.picture_at_start = picture;
        }
        if (v.insert_active && picture && record->current > 0) {
            Insert& insert = record->inserts[record->current - 1];
            if (!insert.picture)
                insert.picture = now;
        }
        if (!v.insert_active && record->was_active)
            ++record->done;
        record->was_active = v.insert_active;
    };

    conductor::Channel ends = conductor::channel();
    Engine engine;
    engine.start(
        conductor::Connections{std::move(ends.receiver),
                               std::nullopt,
                               view,
                               wake,
                               [since_start, skipped] {
                                   return sched::Moment{738886, base_secs + since_start() + skipped->load()};
                               },
                               std::make_unique<velmora::media::gst::Factory>(),
                               {}});
    ends.sender.send(conductor::Command::ApplySettings{settings});
    if (with_main)
        ends.sender.send(conductor::Command::Open{clips / main_clip});

    // Keeps the main video playing: it is short, so it is started again at its end.
    const auto deadline = start + seconds(lead + spacing * count + 10.0);
    double next_fifo = 0.0;
    int fifos = 0;
    bool failed = false;
    while (Clock::now() < deadline) {
        const conductor::View v = view->copy();
        {
            std::unique_lock lock(record->mutex);
            if (record->done >= static_cast<std::size_t>(count))
                break;
            // Shortens an idle gap once a run has ended (never before the first insert).
            const std::size_t next = record->current;
            if (!v.insert_active && next > 0 && next == record->done && next < record->inserts.size()) {
                const double ahead =
                    std::chrono::duration<double>(record->inserts[next].due - Clock::now()).count();
                if (ahead > skip_beyond) {
                    const double jump = ahead - skip_to;
                    skipped->store(skipped->load() + jump);
                    for (std::size_t k = next; k < record->inserts.size(); ++k)
                        record->inserts[k].due -= seconds(jump);
                }
            }
        }
        if (with_main && v.main && !v.main->playing && !v.insert_active)
            ends.sender.send(conductor::Command::Play{});
        if (with_fifo && since_start() >= next_fifo) {
            const std::filesystem::path fifo = fifo_dir / ("pipe-" + std::to_string(fifos++) + ".mp4");
            ::mkfifo(fifo.c_str(), 0600);
            ends.sender.send(conductor::Command::Open{fifo});
            next_fifo += fifo_every;
        }
        if (v.error && v.error->text.find("pipe-") == std::string::npos) {
            std::fprintf(stderr, "engine error: %s\n", v.error->text.c_str());
            failed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ends.sender.send(conductor::Command::Shutdown{});
    engine.thread.join();
    if (with_fifo) {
        std::error_code ignored;
        std::filesystem::remove_all(fifo_dir, ignored);
    }

    std::unique_lock lock(record->mutex);
    std::vector<double> to_active;
    std::vector<double> to_picture;
    int with_picture = 0;
    for (const Insert& insert : record->inserts) {
        if (insert.active)
            to_active.push_back(ms(*insert.active - insert.due));
        if (insert.picture)
            to_picture.push_back(ms(*insert.picture - insert.due));
        with_picture += insert.picture_at_start ? 1 : 0;
    }
    const auto long_ticks =
        std::count_if(engine.tick_ms.begin(), engine.tick_ms.end(), [](double t) { return t > 5.0; });
    std::printf("inserts scheduled %d, %g s apart, fired %zu, ended %zu (%s%s)\n", count, spacing,
                to_active.size(), record->done,
                with_main ? ("main video " + main_clip + " playing").c_str() : "nothing open",
                with_fifo ? ("; " + std::to_string(fifos) + " FIFO openings hanging in turn").c_str() : "");
    report("due -> insert_active in View", to_active);
    report("due -> first insert picture", to_picture);
    report("engine tick", engine.tick_ms);
    std::printf("ticks longer than 5 ms: %td of %zu\n", long_ticks, engine.tick_ms.size());
    std::printf("first picture ready when the run started: %d of %zu\n", with_picture, to_active.size());
    std::printf("Views with opacity but no insert picture: %d\n", record->black_frames);
    std::fflush(stdout);
    // Like the player, leave without tearing the rest down.
    std::_Exit(
        !failed && to_active.size() == static_cast<std::size_t>(count) && record->black_frames == 0 ? 0 : 1);
}
