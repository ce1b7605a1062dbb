// The application object: everything the main thread keeps between frames, the
// entry points the frame loop, the menu and the screens call (run, open, send,
// remember, actual_size, finish), the frame loop itself (ui) and the central
// panel. App never touches media: it sends Commands to the engine thread and
// copies the View the engine publishes. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/clicks/clicks.hpp"
#include "app/conductor/channel.hpp"
#include "app/conductor/conductor.hpp"
#include "app/conductor/view.hpp"
#include "app/context_menu/context_menu.hpp"
#include "app/data_folder/schedule_lock.hpp"
#include "app/design/palette.hpp"
#include "app/home/home.hpp"
#include "app/host/frame_input.hpp"
#include "app/host/host.hpp"
#include "app/host/open_dialog.hpp"
#include "app/host/repaint.hpp"
#include "app/host/second_window.hpp"
#include "app/hud/hud.hpp"
#include "app/menu/menu.hpp"
#include "app/preview/decode.hpp"
#include "app/preview/previews.hpp"
#include "app/recent/recent.hpp"
#include "app/settings_ui/settings_window.hpp"
#include "app/shell/panel_geometry.hpp"
#include "app/shell/settings_file.hpp"
#include "app/update/updater.hpp"
#include "app/video_paint/texture.hpp"
#include "app/video_paint/video_painter.hpp"
#include "core/schedule/settings.hpp"
#include "kit/input/press_queue.hpp"

namespace velmora::app {

using Instant = std::chrono::steady_clock::time_point;

// The short message over the picture.
struct Notice {
    Instant shown_at;
    std::string text;
};

// Starts the engine thread with what App::create made. The program passes
// conductor::spawn with the GStreamer deck factory; tests keep the receiver.
using EngineStart = std::function<void(conductor::Connections)>;

// What App::create is given.
struct AppParts {
    std::shared_ptr<host::Repaint> repaint;  // the GUI's repaint requests; any thread may wake it
    std::filesystem::path data_dir;
    velmora_core::schedule::Settings settings;
    settings_file::Seen settings_seen;         // settings.json as start-up read it
    std::vector<std::filesystem::path> paths;  // the command line's files; only the first is opened
    std::optional<menu::AppMenu> menu;
    std::unique_ptr<video_paint::VideoPainter> painter;
    std::unique_ptr<host::OpenDialog> dialog;
    EngineStart engine;
    bool runs_schedule = true;  // false: another player on this data folder fires the inserts
    // The data folder's schedule lock, as start-up tried it: the engine tries it
    // at every tick, the data folder's re-read checks it once a second, and
    // quitting lets go of it first. None: runs_schedule stands for good.
    std::shared_ptr<data_folder::ScheduleLock> schedule;
    // The monotonic clock of frames, notices and clicks; tests step it by hand.
    std::function<Instant()> monotonic = [] { return std::chrono::steady_clock::now(); };
    // The desktop's light-or-dark preference, asked once a frame; never waits.
    std::function<design::Appearance()> appearance = [] { return design::Appearance::Dark; };
    // The settings window: the shell's second window (none: drawn inside the
    // main one), its file dialog, and how its thumbnails are decoded and made.
    host::SecondWindow* second_window = nullptr;
    std::unique_ptr<host::OpenDialog> insert_dialog;
    preview::Decoder thumbnail_decoder = preview::decode_middle;
    preview::Loader thumbnail_loader = preview::gl_loader();
    // The self-updater; none: the program's own (update::Updater::create).
    std::optional<update::Updater> updater;
};

// One picture slot and the pixel size of the picture it holds.
struct PictureSlot {
    Texture texture;
    std::uint32_t width = 0;  // the shape shown, in pixels; 0 while the slot holds no picture
    std::uint32_t height = 0;
    std::uint64_t opening = 0;  // the deck's opening the picture belongs to
};

// What the central panel hands back to the frame loop.
struct PanelOutput {
    bool hide_pointer = false;
    float caption_alpha = 1.0f;
    std::optional<context_menu::ContextAction> action;  // chosen in the context menu this frame
};

class App {
public:
    // Needs the current ImGui context (its font atlas not yet built). Starts the
    // engine, applies the settings, opens and remembers the first command-line file.
    static std::unique_ptr<App> create(AppParts parts);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // One frame of the main window, between ImGui::NewFrame and ImGui::Render.
    // Ends the process from inside for a close request and the quitting commands.
    void ui(host::Host& host, host::FrameInput& input);

    // Carries out a command of the menu, the shortcuts or the screens.
    void run(menu::MenuCommand command);
    // Opens a file as the main video (remembered unless an insert is active).
    void open(const std::filesystem::path& path);
    // A failed send (the engine is gone) is dropped.
    void send(conductor::Command command);
    // Puts the path at the head of the recent list and saves recent.json.
    void remember(const std::filesystem::path& path);
    // Sizes the window to the main video's own pixel size.
    void actual_size(host::Host& host, const std::optional<conductor::DeckView>& main);
    // The work before every quit; does not end the process.
    void finish();
    // Saves settings.json (failures are silent) and sends ApplySettings; after
    // every change the settings window reports. When another process changed
    // the file meanwhile, its settings replace this player's instead.
    void save_and_apply();
    // At most once a second: takes the schedule when the player that ran it
    // has quit, or gives it up when another player holds the folder's lock
    // now; else the settings another process wrote to settings.json.
    void look_at_data_folder(Instant now);
    // The first step of every quit: this player fires no insert from now on
    // and another player of the data folder takes the schedule at once, not
    // once this process is gone.
    void let_go_of_schedule();

    // Read-only looks, for the screens and for tests.
    const velmora_core::schedule::Settings& settings() const { return settings_; }
    const recent::Recent& recent() const { return recent_; }
    const std::vector<std::filesystem::path>& recent_shown() const { return recent_shown_; }
    const std::string& title() const { return title_; }
    const std::optional<Notice>& notice() const { return notice_; }
    std::pair<std::uint64_t, std::uint64_t> picture_max() const { return picture_max_; }
    bool settings_open() const { return settings_open_; }
    const clicks::ClickState& clicks() const { return clicks_; }
    const update::Updater& updater() const { return updater_; }

private:
    explicit App(AppParts& parts);

    PanelOutput central_panel(const conductor::View& view, bool over_banner, bool show_home, host::Host& host,
                              Instant frame_start, const host::FrameInput& input);
    void carry_out_shortcuts(host::FrameInput& input, const conductor::View& copy, host::Host& host);
    void carry_out(context_menu::ContextAction action, const conductor::View& copy, host::Host& host);
    void carry_out(const home::HomeAction& action);
    void update_title(const conductor::View& copy, host::Host& host);
    bool pointer_on_banner() const;
    void draw_update_banner();
    void sync_slots(const conductor::View& view);
    void send_picture_max(const Box& panel);
    void paint_pictures(ImDrawList& list, const conductor::View& view, const Box& panel);
    void draw_title_strip(ImDrawList& list, const conductor::View& view, const Box& panel, float a);
    void draw_notice(ImDrawList& list, const conductor::View& view, const Box& panel, Instant now);
    // `frame` comes with what the panel knows of the picture area; its button
    // events and double-click interval are filled in here.
    // The schedule is this player's now: settings.json read afresh, editable.
    void take_schedule();
    // Another player runs the schedule now: the settings are only shown.
    void give_up_schedule();
    void interpret_clicks(host::Host& host, const conductor::View& view, const host::FrameInput& input,
                          clicks::FrameInput frame);

    // The self-updater comes first; then the resources, in the order they were made.
    update::Updater updater_;
    conductor::Sender tx_;
    std::shared_ptr<conductor::SharedView> view_;
    std::filesystem::path data_dir_;
    velmora_core::schedule::Settings settings_;
    settings_file::SettingsFile settings_file_;
    settings_ui::SettingsWindow settings_window_;
    std::optional<menu::AppMenu> menu_;
    PictureSlot main_texture_;
    PictureSlot insert_texture_;
    std::unique_ptr<video_paint::VideoPainter> painter_;
    std::shared_ptr<host::Repaint> repaint_;
    std::unique_ptr<host::OpenDialog> dialog_;
    std::function<Instant()> monotonic_;
    std::function<design::Appearance()> appearance_;
    std::shared_ptr<data_folder::ScheduleLock> schedule_;

    // Plain state.
    std::string title_ = "Velmora";  // the window's initial title: nothing is sent while nothing is open
    std::optional<Notice> notice_;
    std::deque<appkit_input::Press> presses_;
    recent::Recent recent_;
    std::vector<std::filesystem::path> recent_shown_;
    std::uint64_t notice_serial_ = 0;
    clicks::ClickState clicks_;
    hud::Hud hud_;
    std::pair<std::uint64_t, std::uint64_t> picture_max_{0, 0};
    bool settings_open_ = false;
    std::optional<Box> banner_rect_;
    Instant settings_looked_at_{};
    bool runs_schedule_ = true;  // false while another player runs it: the settings are only shown
    bool gpu_logged_ = false;
    bool home_was_shown_ = false;
};

// The quiet rule: an insert run is active, or an enabled insert's time of day
// lies less than 180 s ahead of `t` or at most 6 s behind it (seconds of the
// local day, every day).
bool insert_near(bool insert_active, std::span<const velmora_core::schedule::Insert> inserts, double t);

// The window title for a View: the insert's name while an insert is active, else
// the main video's; "Velmora" when that item has no deck.
std::string title_for(const conductor::View& view);

}  // namespace velmora::app
