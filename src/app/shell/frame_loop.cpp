// App::ui: the body of every frame of the main window, its steps in order.
#include <imgui.h>

#include "app/clock/clock.hpp"
#include "app/shell/app.hpp"
#include "app/shell/keyboard.hpp"
#include "app/shell/quit.hpp"
#include "app/stats/record.hpp"

namespace velmora::app {

namespace {
constexpr auto idle_frame = std::chrono::milliseconds(200);    // the latest the next frame may come
constexpr auto update_frame = std::chrono::milliseconds(100);  // while an update check or download runs

// What the statistics log records of this frame: the shown video is the
// insert's while an insert is active, else the main one.
stats::FrameFacts frame_facts(host::Host& host, Instant frame_start,
                              const std::function<Instant()>& monotonic, const conductor::View& copy,
                              const host::FrameInput& input) {
    const auto& shown = copy.insert_active ? copy.insert : copy.main;
    std::optional<stats::StatsEvent::Deck> deck;
    if (shown)
        deck = stats::StatsEvent::Deck{shown->playing, shown->time};
    // The GPU description goes along as a callback, so it is looked up only if the recorder asks.
    // The callback refers to host and must not outlive it.
    return {frame_start, monotonic, deck, input.repaint_causes, [&host] { return host.gpu_description(); }};
}
}  // namespace

void App::ui(host::Host& host, host::FrameInput& input) {
    // Read once and handed on, so the data folder check, the panel and the statistics agree on
    // when the frame began.
    const Instant frame_start = monotonic_();
    const design::Appearance appearance = appearance_();
    design::use_appearance(appearance);  // the controls choose their colours by it

    if (host.window().close_requested) {
        finish();
        quit::leave(0);
    }

    // Only the first file of all those dropped and handed over this frame opens.
    auto opened = host.opened_files();
    // Dropped files go ahead of those the host hands over: with a and b dropped and c handed over,
    // a opens and the others are discarded.
    std::vector<std::filesystem::path> to_open = input.dropped;
    to_open.insert(to_open.end(), opened.begin(), opened.end());
    if (!to_open.empty())
        open(to_open.front());

    if (menu_) {
        // Runs before the view is copied. A Quit among the commands ends the process here, and the
        // rest of the frame does not happen.
        for (auto command : menu_->drain())
            run(command);
    }

    // Comes before quiet is worked out, because it may replace settings_ and with it the list of
    // inserts.
    look_at_data_folder(frame_start);
    // The engine may publish at any moment; one copy lets the title, shortcuts, panel and
    // statistics of this frame work from the same state.
    const conductor::View copy = view_->copy();
    const bool quiet = insert_near(copy.insert_active, settings_.inserts, clock::now().secs);
    updater_.tick(settings_.check_updates);

    carry_out_shortcuts(input, copy, host);
    update_title(copy, host);
    if (settings_open_) {
        // Without the schedule the window shows a copy: nothing it does is kept.
        velmora_core::schedule::Settings shown;
        // Both branches are lvalues, so edited refers either to settings_ itself or to the local
        // copy, which is declared outside the expression to live through show.
        auto& edited = runs_schedule_ ? settings_ : (shown = settings_);
        const settings_ui::Report report = settings_window_.show(input.typed, edited, appearance);
        if (report.close_requested) {
            settings_open_ = false;
            settings_window_.forget();
        }
        // The window has edited settings_ in place by now, so nothing needs copying back before
        // the save.
        if (report.changed && runs_schedule_)
            save_and_apply();
    }

    const bool home = !copy.insert_active && !copy.main;
    // The list is refreshed on the frame in which the home screen appears, not on each frame it
    // stays up.
    if (home && !home_was_shown_)
        recent_shown_ = recent_.existing();
    home_was_shown_ = home;
    // The banner is drawn after the panel, so this tests the rectangle left by the previous frame
    // and has to run before banner_rect_ is reset below.
    const bool over_banner = pointer_on_banner();

    PanelOutput panel = central_panel(copy, over_banner, home, host, frame_start, input);
    if (panel.action)
        carry_out(*panel.action, copy, host);

    if (auto wait = clicks::repaint_after(clicks_, monotonic_()))
        repaint_->after(*wait);
    if (updater_.busy())
        repaint_->after(update_frame);
    // Cleared first, so that a quiet frame leaves no rectangle behind to swallow clicks in the
    // next one.
    banner_rect_.reset();
    if (!quiet)
        draw_update_banner();  // an update never covers an insert
    host.set_caption_alpha(panel.caption_alpha);
    // Set after the settings window and the panel, because the last cursor chosen in a frame is
    // the one ImGui uses.
    if (panel.hide_pointer)
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
    repaint_->after(idle_frame);
    if (stats::on())
        stats::record_frame(gpu_logged_, frame_facts(host, frame_start, monotonic_, copy, input));
}

// Must run before central_panel: read_shortcuts takes the keys it uses out of input.keys, and the
// context menu looks for Escape among those left.
void App::carry_out_shortcuts(host::FrameInput& input, const conductor::View& copy, host::Host& host) {
    using conductor::Command;
    for (auto action : read_shortcuts(input.keys, host.window().fullscreen, menu_.has_value())) {
        switch (action) {
            case KeyAction::TogglePause:
                send(Command::TogglePause{});
                break;
            case KeyAction::SeekBack30:
                send(Command::SeekBy{-30.0});
                break;
            case KeyAction::SeekBack5:
                send(Command::SeekBy{-5.0});
                break;
            case KeyAction::SeekForward30:
                send(Command::SeekBy{30.0});
                break;
            case KeyAction::SeekForward5:
                send(Command::SeekBy{5.0});
                break;
            // Neither clamped nor rounded here: the engine keeps the volume in 0..1.
            case KeyAction::VolumeUp:
                // Sent as a level, not a step: a copied volume of 0.50 gives 0.55.
                send(Command::SetVolume{copy.volume + 0.05f});
                break;
            case KeyAction::VolumeDown:
                send(Command::SetVolume{copy.volume - 0.05f});
                break;
            case KeyAction::ToggleMute:
                send(Command::SetMuted{!copy.muted});
                break;
            case KeyAction::ToggleFullscreen:
                host.command(host::SetFullscreen{!host.window().fullscreen});
                break;
            case KeyAction::LeaveFullscreen:
                host.command(host::SetFullscreen{false});
                break;
            case KeyAction::Open:
                run(menu::MenuCommand::Open);
                break;
            case KeyAction::Close:
                run(menu::MenuCommand::Close);
                break;
            case KeyAction::Settings:
                // The settings block comes later in ui, so the window opens in this same frame;
                // the playback bar's settings button is handled after that block and takes effect
                // in the next.
                settings_open_ = true;
                break;
            case KeyAction::Quit:
                // Does not return, so actions after it in the list are not carried out.
                run(menu::MenuCommand::Quit);
                break;
        }
    }
}

void App::update_title(const conductor::View& copy, host::Host& host) {
    auto text = title_for(copy);
    // title_ holds the title last sent, which keeps the window command to real changes instead of
    // one per frame.
    if (text == title_)
        return;
    // Copied before text is moved into the command.
    title_ = text;
    host.command(host::SetTitle{std::move(text)});
}

// Tells whether a press, a release or a held button belongs to the banner, so that the panel
// beneath ignores it. Hovering alone gives false, while a button pressed elsewhere and dragged
// onto the banner gives true. Without a banner in the previous frame the answer is false.
bool App::pointer_on_banner() const {
    if (!banner_rect_)
        return false;
    const ImGuiIO& io = ImGui::GetIO();
    auto inside = [&](ImVec2 p) {
        return banner_rect_->x0 <= p.x && p.x <= banner_rect_->x1 && banner_rect_->y0 <= p.y &&
               p.y <= banner_rect_->y1;
    };
    bool held = false;
    for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
        // A press is tested where it happened, a release or a held button where the pointer is
        // now.
        if (io.MouseClicked[button] && inside(io.MouseClickedPos[button]))
            return true;
        if (io.MouseReleased[button] && inside(io.MousePos))
            return true;
        held = held || io.MouseDown[button];
    }
    return held && inside(io.MousePos);
}

}  // namespace velmora::app
