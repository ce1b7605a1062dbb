// Time until the six visible thumbnails of a settings window with 36 insert
// rows are ready: on a fresh opening, and on the opening that follows ten quick
// open/close cycles (each 150 ms open, as a user flicking it). Real decodes of
// a 1280 × 720, 2 s H.264 clip made at start, one link to it per row. Goal: the
// opening after the cycles within 1.5× of the fresh one.
//
//   bench_thumbnails --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/gst/ref.hpp"
#include "app/media/gst/runtime.hpp"
#include "app/preview/decode.hpp"
#include "app/preview/previews.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace preview = velmora::preview;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRows = 36;
constexpr int kVisible = 6;
constexpr int kCycles = 10;
constexpr auto kOpenFor = 150ms;
constexpr auto kFrame = 16ms;

// The clip and a link to it per row, made once per run.
struct Rows {
    velmora::testing::TempDir folder;
    std::vector<fs::path> paths;

    Rows() {
        const fs::path clip = folder.path() / "clip.mp4";
        const std::string description =
            "videotestsrc num-buffers=50 pattern=smpte"
            " ! video/x-raw,width=1280,height=720,framerate=25/1"
            " ! x264enc speed-preset=veryfast key-int-max=50 ! mp4mux ! filesink location=" +
            clip.string();
        auto pipeline =
            velmora::media::gst::Ref<GstElement>::retain(gst_parse_launch(description.c_str(), nullptr));
        if (pipeline) {
            gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
            auto bus = velmora::media::gst::Ref<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
            gst_message_unref(
                gst_bus_timed_pop_filtered(bus.get(), GST_CLOCK_TIME_NONE,
                                           static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
        for (int row = 0; row < kRows; ++row) {
            paths.push_back(folder.path() / ("row-" + std::to_string(row) + ".mp4"));
            fs::create_symlink(clip, paths.back());
        }
    }
};

const Rows& rows() {
    static const Rows made;
    return made;
}

// The settings window's side: frames come when a thumbnail arrives or every
// frame period, and each frame asks for every row, top to bottom.
class Window {
public:
    Window()
        : previews_(
              preview::decode_middle,
              [](std::string name, const velmora::media::frame::RgbaImage& image) {
                  return std::make_shared<const preview::Thumbnail>(
                      preview::Thumbnail{std::move(name), nullptr, image.width, image.height});
              },
              [this] {
                  std::lock_guard hold(lock_);
                  woken_ = true;
                  wake_.notify_one();
              }) {}

    // One frame; true when the visible rows all have their picture.
    bool frame() {
        {
            std::unique_lock hold(lock_);
            wake_.wait_for(hold, kFrame, [&] { return woken_; });
            woken_ = false;
        }
        int ready = 0;
        for (int row = 0; row < kRows; ++row) {
            const auto state = previews_.entry(rows().paths[row]).state;
            ready += row < kVisible && state == preview::Entry::State::Ready ? 1 : 0;
        }
        return ready == kVisible;
    }

    // Opened until the visible rows are ready; how long that took.
    Clock::duration open() {
        const auto start = Clock::now();
        while (!frame()) {
        }
        return Clock::now() - start;
    }

    // Opened for `shown`, then closed.
    void flick(Clock::duration shown) {
        for (const auto until = Clock::now() + shown; Clock::now() < until;)
            frame();
        previews_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;  // Guarded by `lock_`.
    preview::Previews previews_;
};

void record(benchmark::State& state, Clock::duration took) {
    state.SetIterationTime(std::chrono::duration<double>(took).count());
}

void fresh_opening(benchmark::State& state) {
    for (auto _ : state) {
        Window window;
        record(state, window.open());
    }
}

void opening_after_quick_cycles(benchmark::State& state) {
    for (auto _ : state) {
        Window window;
        for (int cycle = 0; cycle < kCycles; ++cycle)
            window.flick(kOpenFor);
        record(state, window.open());
    }
}

BENCHMARK(fresh_opening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(opening_after_quick_cycles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (auto problem = velmora::media::gst::start()) {
        std::fprintf(stderr, "GStreamer: %s\n", problem->c_str());
        return 1;
    }
    // GStreamer's first decode loads its plug-ins: not part of either opening.
    Window().open();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
