/*
 * Sets up the main-thread side of the player and does its work outside drawing: menu commands,
 * opening files, keeping settings.json and the engine in step, and passing the schedule between
 * players. Orders leave as Commands through tx_, and the engine's state is read back from view_,
 * so a command just sent need not show there yet. Code here that replaces settings_ sends
 * ApplySettings afterwards, or the engine would go on with the old values. Quitting runs finish
 * first and ends the process second.
 */
#include "app/shell/app.hpp"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "app/builtin/builtin.hpp"
#include "app/clock/clock.hpp"
#include "app/data_folder/data_folder.hpp"
#include "app/design/fonts.hpp"
#include "app/shell/quit.hpp"

namespace velmora::app {

using velmora_core::schedule::Insert;
using velmora_core::schedule::Settings;

std::unique_ptr<App> App::create(AppParts parts) {
    // The constructor is private, so std::make_unique could not call it. It moves out of parts,
    // which is used up afterwards.
    return std::unique_ptr<App>(new App(parts));
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// Several rely on it: settings_file_ reads data_dir_, settings_window_ takes parts.repaint before
// repaint_ moves it away, and hud_ calls monotonic_.
App::App(AppParts& parts)
    : updater_(parts.updater ? std::move(*parts.updater) : update::Updater::create()),
      data_dir_(std::move(parts.data_dir)),
      settings_(std::move(parts.settings)),
      settings_file_(data_dir_, parts.settings_seen),
      settings_window_(settings_ui::Parts{
          parts.second_window, std::move(parts.insert_dialog), parts.repaint,
          std::move(parts.thumbnail_decoder), std::move(parts.thumbnail_loader),
          [] { return builtin::find(); },
          parts.runs_schedule ? settings_ui::Editing::Allowed : settings_ui::Editing::Elsewhere}),
      menu_(std::move(parts.menu)),
      painter_(std::move(parts.painter)),
      repaint_(std::move(parts.repaint)),
      dialog_(std::move(parts.dialog)),
      monotonic_(std::move(parts.monotonic)),
      appearance_(std::move(parts.appearance)),
      schedule_(std::move(parts.schedule)),
      hud_{monotonic_(), 0, std::nullopt},
      runs_schedule_(parts.runs_schedule) {
    // An atlas that already holds the fonts (one shared by several contexts)
    // serves as it is.
    if (ImGui::GetIO().Fonts->Fonts.empty())
        design::install_fonts(*ImGui::GetIO().Fonts);

    // The engine calls this from its own thread; it only marks the window for a frame.
    conductor::Wake wake = [repaint = repaint_] { repaint->wake(); };
    auto builtin = builtin::find();
    auto [sender, receiver] = conductor::channel();
    tx_ = std::move(sender);
    view_ = std::make_shared<conductor::SharedView>();
    // Without a lock the answer stays what start-up found. With one, each call tries the lock
    // again, so the engine can gain the schedule while it runs; the captured shared_ptr keeps the
    // lock alive for as long as the callback exists.
    std::function<bool()> runs_schedule = [runs = parts.runs_schedule] { return runs; };
    if (schedule_)
        runs_schedule = [lock = schedule_] { return lock->try_take() == data_folder::Schedule::Runs; };
    parts.engine(conductor::Connections{std::move(receiver),
                                        std::move(builtin),
                                        view_,
                                        std::move(wake),
                                        &clock::now,
                                        nullptr,
                                        {},
                                        std::move(runs_schedule)});

    // Queued ahead of the Open below, so the first file does not start before the settings are
    // sent.
    send(conductor::Command::ApplySettings{settings_});
    std::optional<std::filesystem::path> first;
    if (!parts.paths.empty())
        first = parts.paths.front();
    if (first)
        send(conductor::Command::Open{*first});

    // Must precede remember, which saves the list: the other way round, recent.json would be
    // written without its earlier entries.
    recent_ = recent::Recent::load(data_dir_);
    recent_shown_ = recent_.existing();
    if (first)
        remember(*first);
}

void App::run(menu::MenuCommand command) {
    switch (command) {
        case menu::MenuCommand::Open:
            if (dialog_) {
                if (auto chosen = dialog_->choose())
                    open(*chosen);
            }
            break;
        case menu::MenuCommand::Close:
            // Only the main video counts here, so Close falls through to quitting when none is
            // open, even if an insert is active.
            if (view_->read([](const conductor::View& v) { return v.main.has_value(); })) {
                send(conductor::Command::Close{});
                break;
            }
            [[fallthrough]];  // nothing open: "close" quits
        case menu::MenuCommand::Quit:
            // The schedule, the updater and the engine are dealt with while the process still
            // lives; leave ends it, so no break follows.
            finish();
            quit::leave(0);
        case menu::MenuCommand::Settings:
            settings_open_ = true;
            break;
    }
}

void App::open(const std::filesystem::path& path) {
    bool insert_active = view_->read([](const conductor::View& v) { return v.insert_active; });
    // A path the engine is going to drop must not enter the recent list.
    if (!insert_active)
        remember(path);
    send(conductor::Command::Open{path});  // the engine drops it while an insert runs
}

void App::send(conductor::Command command) {
    tx_.send(std::move(command));
}

// The result of the save is ignored: if the file cannot be written, the list in memory still holds
// the path for this session.
void App::remember(const std::filesystem::path& path) {
    recent_.remember(path);
    (void)recent_.save(data_dir_);
    recent_shown_ = recent_.existing();
}

// Does nothing without a main video or in fullscreen, and sends no command when actual_size_for
// finds no size.
void App::actual_size(host::Host& host, const std::optional<conductor::DeckView>& main) {
    if (!main || host.window().fullscreen)
        return;
    auto monitor = host.window().monitor_size;
    float pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    if (auto size =
            actual_size_for(main->natural_size.width, main->natural_size.height, pixels_per_point, monitor))
        host.command(*size);
}

void App::finish() {
    let_go_of_schedule();
    bool insert_active = view_->read([](const conductor::View& v) { return v.insert_active; });
    double t = clock::now().secs;
    // Judged by the wall clock at the moment of quitting, not by an earlier frame. The updater
    // receives the negated value, so true tells it that an insert is active or near.
    bool allowed = !insert_near(insert_active, settings_.inserts, t);
    updater_.at_quit(!allowed);
    send(conductor::Command::Shutdown{});
}

void App::save_and_apply() {
    auto saved = settings_file_.save(settings_);
    // The variant holds Settings only when another process changed the file; those are adopted,
    // and the send below then passes on whichever settings won.
    if (auto* theirs = std::get_if<Settings>(&saved)) {
        std::fputs(
            "velmora: settings.json was changed by another program; its settings replace this change\n",
            stderr);
        settings_ = std::move(*theirs);
    }
    send(conductor::Command::ApplySettings{settings_});
}

void App::look_at_data_folder(Instant now) {
    if (now - settings_looked_at_ < std::chrono::seconds(1))
        return;
    settings_looked_at_ = now;
    if (schedule_) {
        const bool runs = schedule_->check() == data_folder::Schedule::Runs;
        if (runs && !runs_schedule_) {
            take_schedule();
            // take_schedule has already reloaded settings.json and sent it, so the check below
            // would be repeated work.
            return;
        }
        if (!runs && runs_schedule_)
            give_up_schedule();
    }
    // Also reached by a player without the schedule, which is how it follows edits made in the
    // other one.
    if (auto theirs = settings_file_.changed_elsewhere()) {
        settings_ = std::move(*theirs);
        send(conductor::Command::ApplySettings{settings_});
    }
}

void App::take_schedule() {
    std::fprintf(stderr, "velmora: the player that ran the schedule of %s has quit; this one runs it now\n",
                 data_dir_.c_str());
    runs_schedule_ = true;
    settings_file::Loaded loaded = settings_file::load(data_dir_);
    settings_ = std::move(loaded.settings);
    // Rebuilt with what this load saw, so that later saves and checks compare against the file as
    // just read, not as start-up read it.
    settings_file_ = settings_file::SettingsFile(data_dir_, loaded.seen);
    settings_window_.set_editing(settings_ui::Editing::Allowed);
    send(conductor::Command::ApplySettings{settings_});
}

// No command goes to the engine: it learns of the loss from its own runs_schedule callback, which
// tries the same lock.
void App::give_up_schedule() {
    std::fprintf(stderr,
                 "velmora: another player runs the schedule of %s now; this one plays without inserts until "
                 "it quits\n",
                 data_dir_.c_str());
    runs_schedule_ = false;
    settings_window_.set_editing(settings_ui::Editing::Elsewhere);
}

void App::let_go_of_schedule() {
    if (schedule_)
        schedule_->let_go();
}

// Both bounds are inclusive, and disabled inserts do not count. For an insert at 72000 s (20:00),
// t = 71820 is near with 180 s to go, t = 72006 is still near at 6 s past, and t = 72007 is not.
bool insert_near(bool insert_active, std::span<const Insert> inserts, double t) {
    if (insert_active)
        return true;
    for (const auto& insert : inserts) {
        if (!insert.enabled)
            continue;
        if (velmora_core::schedule::seconds_since(insert.time, t) <= 6.0 ||
            velmora_core::schedule::seconds_until(insert.time, t) <= 180.0)
            return true;
    }
    return false;
}

std::string title_for(const conductor::View& view) {
    // An active insert without a deck gives the fallback name, not that of the main video behind
    // it.
    const auto& shown = view.insert_active ? view.insert : view.main;
    return shown ? shown->name : std::string("Velmora");
}

}  // namespace velmora::app
