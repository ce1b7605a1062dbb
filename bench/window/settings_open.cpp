// How long the main window's frames take while the settings window opens with
// many file inserts: the real shell, engine, decks and thumbnail service, with a
// video playing in the main window so that frames come at its picture rate. The
// settings window opens 2 s into playback and its thumbnails decode meanwhile;
// every main-window frame's start and the time the frame loop spent in it are
// noted until 4 s after the opening.
//
//   bench_settings_open <main video> <insert video>...
//
// Prints, for the 2 s before the opening (to compare) and the 4 s from it on,
// the longest gap between two frames, the longest frame-loop time (App::ui,
// which draws the settings window's frame too) and the most CPU time the main
// thread spent in one frame loop (on a loaded machine the wall times also hold
// the time other processes had the core). Run it under Xvfb;
// bench/window/settings-window.sh does.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/host/gtk_open_dialog.hpp"
#include "app/host/gui_host.hpp"
#include "app/media/gst/deck.hpp"
#include "app/shell/app.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/startup.hpp"
#include "app/video_paint/yuv_paint.hpp"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Frame {
    Clock::time_point start;
    double loop = 0;  // ms inside App::ui
    double cpu = 0;   // ms of the main thread's CPU time in it
};

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Timed final : public gui_host::Application {
public:
    explicit Timed(std::unique_ptr<app::App> app) : app_(std::move(app)) {}

    void update(host::Host& host, host::FrameInput& input) override {
        const auto start = Clock::now();
        if (!first_)
            first_ = start;
        if (!opened_)
            app_->send(conductor::Command::Play{});  // whenever the video is ready; idempotent
        if (!opened_ && start - *first_ > milliseconds(3000)) {
            opened_ = start;
            app_->run(menu::MenuCommand::Settings);
        }
        const double cpu = thread_cpu_ms();
        app_->ui(host, input);
        frames_.push_back({start, std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                           thread_cpu_ms() - cpu});
        if (opened_ && start - *opened_ > milliseconds(4000))
            report();
    }
    void on_exit() override {}

private:
    [[noreturn]] void report() {
        auto worst = [&](Clock::time_point from, Clock::time_point to) {
            double gap = 0, loop = 0, cpu = 0;
            int count = 0;
            for (std::size_t i = 1; i < frames_.size(); ++i) {
                if (frames_[i].start < from || frames_[i].start >= to)
                    continue;
                ++count;
                gap = std::max(
                    gap, std::chrono::duration<double, std::milli>(frames_[i].start - frames_[i - 1].start)
                             .count());
                loop = std::max(loop, frames_[i].loop);
                cpu = std::max(cpu, frames_[i].cpu);
            }
            std::printf("%4d frames, longest gap %6.1f ms, longest frame loop %6.1f ms (CPU %5.1f ms)\n",
                        count, gap, loop, cpu);
        };
        std::printf("before the opening (2 s): ");
        worst(*opened_ - milliseconds(2000), *opened_);
        std::printf("from the opening (4 s):   ");
        worst(*opened_, Clock::now());
        std::fflush(stdout);
        quit::leave(0);
    }

    std::unique_ptr<app::App> app_;
    std::vector<Frame> frames_;
    std::optional<Clock::time_point> first_;
    std::optional<Clock::time_point> opened_;
};

[[noreturn]] void run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <main video> <insert video>...\n", argv[0]);
        quit::leave(2);
    }
    auto settings = velmora_core::schedule::Settings::defaults();
    // Switched off, so that none falls due or is preloaded.
    for (int i = 2; i < argc; ++i)
        settings.inserts.push_back({std::filesystem::absolute(argv[i]), 0, false, false});
    const std::filesystem::path main_video = std::filesystem::absolute(argv[1]);
    const auto data = startup::data_folder_from_environment();

    const gui_host::NativeOptions options =
        startup::native_options(startup::window_description(startup::icon()));
    auto ran = gui_host::run_native("Velmora", options, [&](gui_host::CreationContext& context) {
        app::AppParts parts;
        parts.repaint = context.repaint;
        parts.data_dir = data;
        parts.settings = settings;
        parts.paths = {main_video};
        parts.painter = yuv_paint::make_video_painter(yuv_paint::Target::Gamma);
        parts.dialog = host::make_gtk_open_dialog(context.x11_window);
        parts.second_window = context.second_window;
        parts.engine = [](conductor::Connections connections) {
            connections.factory = std::make_unique<media::gst::Factory>();
            conductor::spawn(std::move(connections));
        };
        return std::make_unique<Timed>(app::App::create(std::move(parts)));
    });
    std::fprintf(stderr, "%s\n", ran ? "the window closed early" : ran.error().c_str());
    quit::leave(1);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    velmora::run(argc, argv);
}
