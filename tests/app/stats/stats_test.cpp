// The statistics log: what each event does to the window, the summary line's
// exact bytes, the per-frame recording under a clock the test steps, the writer
// with and without a usable stats.log, and senders on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/stats/record.hpp"
#include "app/stats/stats.hpp"
#include "support/temp_dir.hpp"

namespace velmora::stats {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::read_file;
using testing::TempDir;

std::vector<StatsEvent> repeated(std::size_t times, const StatsEvent& event) {
    return std::vector<StatsEvent>(times, event);
}

std::vector<StatsEvent> joined(std::initializer_list<std::vector<StatsEvent>> parts) {
    std::vector<StatsEvent> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Statistics, once on, stay on with their one window for the whole process;
// under --gtest_repeat the test of the switch itself runs in the first round only.
bool ran_switch = false;
bool first_round_of(bool& ran) {
    return !std::exchange(ran, true);
}

// First in the file: once on, statistics stay on for the whole test program.
TEST(Switch, off_counts_nothing_and_on_writes_its_first_line) {
    if (!first_round_of(ran_switch))
        GTEST_SKIP() << "statistics stay on once switched on: only a process's first round sees them off";
    TempDir dir;
    bool gpu_logged = false;
    record_frame(
        gpu_logged,
        FrameFacts{std::chrono::steady_clock::now(), &std::chrono::steady_clock::now, std::nullopt, {}, [] {
                       return std::string("unused");
                   }});
    EXPECT_FALSE(gpu_logged);
    EXPECT_EQ(STATE.get(), nullptr);

    const auto log = dir.path() / "stats.log";
    ::testing::internal::CaptureStderr();
    switch_on(log, std::chrono::steady_clock::now());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "stats: stats on, log " + log.string() + "\n");
    ASSERT_TRUE(on());
    ASSERT_NE(STATE.get(), nullptr);
    EXPECT_TRUE(read_file(log).ends_with(" stats on, log " + log.string() + "\n"));

    count_upload(100);
    std::lock_guard lock(STATE.get()->mutex);
    EXPECT_EQ(STATE.get()->state.window.uploads, 1u);
    EXPECT_EQ(STATE.get()->state.window.upload_bytes, 100u);
}

TEST(SummaryLine, each_window_gives_its_exact_line) {
    using E = StatsEvent;
    const std::string idle_tail = ", ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 0.00, repaint: []";
    struct Case {
        const char* name;
        std::vector<StatsEvent> events;
        double seconds;
        std::string line;
    } cases[] = {
        {"empty window",
         {},
         1.0,
         "frames 0.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, "
         "deck none open" +
             idle_tail},
        {"one of each event, pictures on the GPU and not",
         {E::Picture{true, 4.0, 1.0, 0.5, {1920, 1080}}, E::Picture{false, 0, 0, 0, {640, 360}},
          E::UiFrame{3.0}, E::AreaSize{{1920, 1046}}, E::Upload{2'000'000},
          E::Repaint{"frame_loop.cpp:60 timer"}, E::Deck{true, 12.5}},
         2.0,
         "frames 0.5/s, pictures 1.0/s, uploads 0.5/s 1.0 MB/s, picture 640x360 in window 1920x1046, "
         "path mixed, deck playing clock 12.50s -> 12.50s, ms/frame: decode 2.00 "
         "decimate 0.50 prep 0.25 ui 3.00, repaint: [frame_loop.cpp:60 timer x1]"},
        // The deck says GPU for every picture, even one uploaded as RGBA.
        {"the deck's pictures uploaded as RGBA",
         joined({repeated(25, E::Picture{true, 0, 0, 0, {160, 96}}), repeated(25, E::Upload{160 * 96 * 4})}),
         1.0,
         "frames 0.0/s, pictures 25.0/s, uploads 25.0/s 1.5 MB/s, picture 160x96 in window -, "
         "path YUV-GPU, deck none open" +
             idle_tail},
        {"pictures none of which is on the GPU",
         {E::Picture{false, 0, 0, 0, {8, 6}}},
         1.0,
         "frames 0.0/s, pictures 1.0/s, uploads 0.0/s 0.0 MB/s, picture 8x6 in window -, path RGBA, "
         "deck none open" +
             idle_tail},
        // The insert starts within the interval: its clock follows the main video's.
        {"first and last report of the shown video",
         {E::Deck{true, 41.0}, E::Deck{true, 41.5}, E::Deck{false, 0.04}},
         1.0,
         "frames 0.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, "
         "deck paused clock 41.00s -> 0.04s" +
             idle_tail},
        {"seven causes: the five most frequent, equal counts by their text",
         joined({repeated(3, E::Repaint{"b"}), repeated(3, E::Repaint{"a"}), repeated(1, E::Repaint{"c"}),
                 repeated(2, E::Repaint{"g"}), repeated(5, E::Repaint{"e"}), repeated(1, E::Repaint{"f"}),
                 repeated(2, E::Repaint{"d"})}),
         1.0,
         "frames 0.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, "
         "deck none open, ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 0.00, "
         "repaint: [e x5; a x3; b x3; d x2; g x2]"},
        {"rates over an interval of 1.05 s", repeated(21, E::UiFrame{2.0}), 1.05,
         "frames 20.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, "
         "deck none open, ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 2.00, repaint: []"},
    };
    for (const auto& c : cases) {
        Window window;
        for (const auto& event : c.events)
            window.add(event);
        EXPECT_EQ(window.line(c.seconds), c.line) << c.name;
    }
}

// One frame as the recording sees it; times in milliseconds after the state began.
struct Frame {
    int start_ms;
    int end_ms;  // the clock during and after the recording
    std::optional<StatsEvent::Deck> shown;
    std::vector<RepaintCause> causes;
};

// Runs the frames through the recording, the clock standing at each frame's
// end; returns what reached standard error.
std::string record(Shared& shared, bool& gpu_logged, const std::vector<Frame>& frames,
                   const std::string& gpu = "llvmpipe") {
    const Instant origin = shared.state.last;
    Instant clock = origin;
    ::testing::internal::CaptureStderr();
    for (const auto& frame : frames) {
        clock = origin + std::chrono::milliseconds(frame.end_ms);
        record_frame(shared, gpu_logged,
                     FrameFacts{origin + std::chrono::milliseconds(frame.start_ms), [&] { return clock; },
                                frame.shown, frame.causes, [&] { return gpu; }});
    }
    return ::testing::internal::GetCapturedStderr();
}

TEST(Recording, lines_come_once_a_whole_second_has_passed_divided_by_the_true_interval) {
    TempDir dir;
    Shared shared;
    shared.state = State{Window{}, dir.path() / "stats.log", std::chrono::steady_clock::now()};
    bool gpu_logged = false;
    const std::vector<Frame> frames = {
        {0, 4, StatsEvent::Deck{false, 0.0}, {{"/src/app/host/gui_host.cpp", 300, "start"}}},
        {898, 900, StatsEvent::Deck{true, 0.5}, {{"src\\app\\shell\\frame_loop.cpp", 60, "timer"}}},
        {1047,
         1050,
         StatsEvent::Deck{true, 0.65},
         {{"gui_host.cpp", 340, "input"}, {"/x/app.cpp", 39, "wake"}}},
        {1500, 1500, std::nullopt, {}},  // a fresh interval began at 1.05 s
        {2060, 2060, std::nullopt, {}},
    };
    auto err = lines_of(record(shared, gpu_logged, frames));

    const std::vector<std::string> expected = {
        "gpu Some(\"llvmpipe\")",
        "frames 2.9/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, deck "
        "playing "
        "clock 0.00s -> 0.65s, ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 3.00, repaint: [app.cpp:39 "
        "wake x1; frame_loop.cpp:60 timer x1; gui_host.cpp:300 start x1; gui_host.cpp:340 input x1]",
        "frames 2.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, deck none "
        "open, ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 0.00, repaint: []",
    };
    ASSERT_EQ(err.size(), expected.size());
    auto log = lines_of(read_file(dir.path() / "stats.log"));
    ASSERT_EQ(log.size(), expected.size());
    const std::regex stamped(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d (.*))");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(err[i], "stats: " + expected[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log[i], match, stamped)) << log[i];
        EXPECT_EQ(match[2].str(), expected[i]);
    }
}

TEST(Recording, a_clock_that_runs_back_counts_no_frame_time_and_writes_no_line) {
    Shared shared;
    shared.state.last = std::chrono::steady_clock::now() + 10s;
    bool gpu_logged = true;  // not the first frame of the run
    // Behind the last line by more than a second, and a frame that ends before it starts.
    auto err = record(shared, gpu_logged, {{-1000, -1100, std::nullopt, {}}, {1000, 1000, std::nullopt, {}}});
    EXPECT_EQ(
        err,
        "stats: frames 2.0/s, pictures 0.0/s, uploads 0.0/s 0.0 MB/s, picture - in window -, path none, "
        "deck none open, ms/frame: decode 0.00 decimate 0.00 prep 0.00 ui 0.00, repaint: []\n");
}

TEST(Recording, the_gpu_line_comes_once_even_when_stats_log_cannot_be_opened) {
    TempDir dir;
    Shared shared;
    const auto log = dir.path() / "missing" / "stats.log";
    shared.state = State{Window{}, log, std::chrono::steady_clock::now()};
    bool gpu_logged = false;
    auto err = record(shared, gpu_logged, {{0, 1, std::nullopt, {}}, {2, 3, std::nullopt, {}}},
                      "Mesa \"llvmpipe\"\tx\\\n\x01\xc2\x85é");
    EXPECT_EQ(err, "stats: gpu Some(\"Mesa \\\"llvmpipe\\\"\\tx\\\\\\n\\u{1}\\u{85}é\")\n");
    EXPECT_TRUE(gpu_logged);
    EXPECT_FALSE(std::filesystem::exists(log));
}

// Bytes that are no UTF-8 character, overlong forms and surrogates among them,
// are escaped byte by byte, so stats.log stays UTF-8 whatever the driver says.
TEST(Recording, a_quoted_text_escapes_every_byte_that_is_no_character) {
    const struct {
        std::string_view text;
        std::string quoted;
    } cases[] = {
        {"\xff", R"("\u{ff}")"},
        {"a\xe2\x82", R"("a\u{e2}\u{82}")"},
        {"\xc0\x80", R"("\u{c0}\u{80}")"},
        {"\xed\xa0\x80", R"("\u{ed}\u{a0}\u{80}")"},
        {"\xf4\x90\x80\x80", R"("\u{f4}\u{90}\u{80}\u{80}")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_quotes(c.text), c.quoted);
}

// The engine thread sends pictures while the main thread records frames: every
// picture is counted once, in a line or in the window still open.
TEST(Recording, pictures_sent_from_another_thread_are_all_counted) {
    TempDir dir;
    switch_on(dir.path() / "stats.log", std::chrono::steady_clock::now());
    // Statistics may be on since an earlier test: the frames count from the
    // window's own start, and the pictures from what it already holds.
    Instant origin;
    std::uint64_t before = 0;
    {
        std::lock_guard lock(STATE.get()->mutex);
        origin = STATE.get()->state.last;
        before = STATE.get()->state.window.pictures;
    }
    constexpr std::uint64_t sent = 5000;
    std::atomic<bool> done{false};
    std::thread engine([&] {
        for (std::uint64_t i = 0; i < sent; ++i)
            if (on())
                send(StatsEvent::Picture{true, 0, 0, 0, {16, 16}});
        done = true;
    });
    // Every frame's clock stands a whole second after the last one's, so every
    // frame writes a line whose picture rate is its count.
    bool gpu_logged = false;
    ::testing::internal::CaptureStderr();
    for (int i = 1; !done || i < 3; ++i) {
        const Instant now = origin + i * 1s;
        record_frame(
            gpu_logged,
            FrameFacts{now, [now] { return now; }, std::nullopt, {}, [] { return std::string("gpu"); }});
    }
    engine.join();
    auto err = ::testing::internal::GetCapturedStderr();

    std::uint64_t counted = STATE.get()->state.window.pictures - before;
    const std::regex rate(R"(pictures (\d+)\.0/s)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), rate); it != std::sregex_iterator(); ++it)
        counted += std::stoull((*it)[1]);
    EXPECT_EQ(counted, sent);
}

}  // namespace
}  // namespace velmora::stats
