// The process entry, velmora::main, and the application creator the GUI shell
// calls once its window exists. The process never returns from main: it ends
// through velmora::quit::leave with exit code 0 or 1.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/appearance/appearance.hpp"
#include "app/click_monitor/click_monitor.hpp"
#include "app/conductor/conductor.hpp"
#include "app/data_folder/schedule_lock.hpp"
#include "app/host/gtk_open_dialog.hpp"
#include "app/host/gui_host.hpp"
#include "app/host/points.hpp"
#include "app/media/gst/deck.hpp"
#include "app/menu/menu.hpp"
#include "app/opened/opened.hpp"
#include "app/shell/app.hpp"
#include "app/shell/gui_app.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/settings_file.hpp"
#include "app/shell/startup.hpp"
#include "app/stats/stats.hpp"
#include "app/video_paint/gl.hpp"
#include "app/video_paint/yuv_paint.hpp"

namespace velmora {
namespace {

// The engine's deck factory. The first command-line file's deck starts opening
// as the process starts, so that GStreamer loads its plug-ins, reads the file
// and decodes its first picture while the window and GL come up; the engine's
// first opening of that file takes it. Every other deck opens when asked.
class DecksOpenedAhead final : public media::DeckFactory {
public:
    explicit DecksOpenedAhead(const std::filesystem::path* first) {
        if (first != nullptr) {
            path_ = *first;
            ahead_ = media::gst::GstDeck::open(path_, picture_limit_);
        }
    }
    // The largest picture side the painter can draw, known once GL is up. A deck
    // opened ahead for any other limit is let go: for a larger one it would open
    // pictures the painter cannot draw, for a smaller one refuse some it can.
    // Before the engine starts.
    void limit_pictures(std::uint32_t limit) {
        if (limit != picture_limit_)
            ahead_.reset();
        picture_limit_ = limit;
    }
    // Engine thread.
    std::unique_ptr<media::Deck> open(const std::filesystem::path& path) override {
        if (ahead_ && path == path_)
            return std::move(ahead_);
        return media::gst::GstDeck::open(path, picture_limit_);
    }

private:
    std::filesystem::path path_;
    std::uint32_t picture_limit_ = media::gst::default_picture_limit;
    std::unique_ptr<media::gst::GstDeck> ahead_;  // until the engine takes it
};

// What main prepares and the creator owns.
struct Prepared {
    std::vector<std::filesystem::path> paths;
    std::filesystem::path data_dir;
    settings_file::Loaded settings;
    std::shared_ptr<data_folder::ScheduleLock> schedule;
    bool runs_schedule = true;
    std::unique_ptr<DecksOpenedAhead> decks;
    appearance::SettingsStore desktop_settings = appearance::SettingsStore::Default;
};

std::unique_ptr<gui_host::Application> create_app(gui_host::CreationContext& context, Prepared prepared) {
    auto repaint = context.repaint;
    auto wake = [repaint] { repaint->wake(); };
    opened::set_wake(wake);
    click_monitor::install_click_monitor_or_warn(stderr);

    // The GUI draws into a framebuffer that stores gamma-encoded values.
    std::unique_ptr<video_paint::VideoPainter> painter;
    if (context.gpu)
        painter = yuv_paint::make_video_painter(yuv_paint::Target::Gamma, video_paint::statistics_sink());
    else
        painter = std::make_unique<video_paint::TexturesOnly>();

    app::AppParts parts;
    parts.repaint = repaint;
    parts.data_dir = std::move(prepared.data_dir);
    parts.settings = std::move(prepared.settings.settings);
    parts.settings_seen = prepared.settings.seen;
    parts.paths = std::move(prepared.paths);
    parts.runs_schedule = prepared.runs_schedule;
    parts.schedule = prepared.schedule;
    parts.menu = menu::AppMenu::create(wake);
    // Each change of the desktop's light-or-dark preference brings a frame to show it.
    std::shared_ptr<appearance::SystemAppearance> desktop =
        appearance::follow_desktop(wake, prepared.desktop_settings);
    parts.appearance = [desktop] { return desktop->current(); };
    parts.painter = std::move(painter);
    parts.dialog = host::make_gtk_open_dialog(context.x11_window, context.end_signals);
    parts.second_window = context.second_window;
    // The insert's file dialog belongs to the settings window, or the main one.
    parts.insert_dialog = host::make_gtk_open_dialog(
        [main = context.x11_window, settings = context.second_x11_window] {
            const unsigned long id = settings ? settings() : 0;
            return id != 0 ? id : main;
        },
        "Відео для вставки", context.end_signals);
    // A picture must fit in one texture to be drawn; a larger one fails to open.
    const std::uint32_t drawable = video_paint::gl::max_texture_size();
    prepared.decks->limit_pictures(drawable > 0 ? drawable : media::gst::default_picture_limit);
    // The engine is started once; std::function wants a copyable holder.
    auto decks = std::make_shared<std::unique_ptr<DecksOpenedAhead>>(std::move(prepared.decks));
    parts.engine = [decks](conductor::Connections connections) {
        connections.factory = std::move(*decks);
        conductor::spawn(std::move(connections));
    };
    return std::make_unique<gui_host::GuiApp>(app::App::create(std::move(parts)));
}

[[noreturn]] void main(int argc, char** argv) {
    // Decoded pictures and decoder buffers of a megabyte or more come and go
    // with every video opened. Once the first of them is freed, glibc raises its
    // mmap threshold and serves the later ones from its per-thread heaps, which
    // seldom shrink: a player reopening videos for hours grew by some 200 MB an
    // hour. A fixed threshold keeps such buffers in mappings of their own, given
    // back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    startup::use_desktop_locale();
    std::vector<std::string_view> args(argv, argv + argc);
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    auto paths = startup::command_line(args, error ? std::filesystem::path() : cwd);

    // A running player takes the files over the session bus; this start then ends.
    if (opened::install(paths) == opened::Start::Handed)
        quit::leave(0);
    const bool settings_in_memory =
        startup::keep_settings_in_memory_without_bus(opened::session_bus_present());
    // Work the first picture waits for, begun now so that it overlaps opening
    // the window and GL: the fonts, and opening the file that will be shown.
    // The fonts are rasterised for the screen, whose scale is known first.
    const float pixels_per_point = gui_host::desktop_pixels_per_point();
    auto fonts = startup::fonts_in_background(pixels_per_point);
    auto decks = std::make_unique<DecksOpenedAhead>(paths.empty() ? nullptr : &paths.front());

    auto data_dir = startup::data_folder_from_environment();
    // One player per data folder fires the inserts, so that a second start
    // never plays them twice; the second one plays without them until the
    // first one quits. (The data folder is made here for the lock's file.)
    auto schedule = std::make_shared<data_folder::ScheduleLock>(data_dir);
    const bool runs_schedule = schedule->try_take() == data_folder::Schedule::Runs;
    if (!runs_schedule) {
        std::fprintf(stderr,
                     "velmora: another player runs the schedule of %s; this one plays without inserts "
                     "until it quits\n",
                     data_dir.c_str());
    }
    if (startup::stats_requested(std::getenv("VELMORA_STATS"))) {
        std::filesystem::create_directories(data_dir, error);  // a failure is ignored
        stats::switch_on(data_dir / "stats.log", std::chrono::steady_clock::now());
    }
    auto settings = settings_file::load(data_dir);
    auto options = startup::native_options(startup::window_description(startup::icon()));
    options.fonts = std::move(fonts);
    options.pixels_per_point = pixels_per_point;

    Prepared prepared{std::move(paths),    std::move(data_dir), std::move(settings),
                      std::move(schedule), runs_schedule,       std::move(decks)};
    if (settings_in_memory)
        prepared.desktop_settings = appearance::SettingsStore::Desktop;
    auto ran = gui_host::run_native("Velmora", options, [&](gui_host::CreationContext& context) {
        return create_app(context, std::move(prepared));
    });
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        quit::leave(1);
    }
    quit::leave(0);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    velmora::main(argc, argv);
}
