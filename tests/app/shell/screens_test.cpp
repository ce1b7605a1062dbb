// The screens inside the frame loop: presses the playback bar takes never reach
// the picture, the context menu's entries reach the engine, the window and App,
// and the home screen's list follows the disk each time it comes up.
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>

#include "app/conductor/print_command.hpp"
#include "rig.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using context_menu::ContextAction;

std::size_t toggles(const std::vector<Command>& sent) {
    return of_kind<Command::TogglePause>(sent).size();
}

// Guards the picture taking presses meant for the bar drawn over it: the bar's
// play button pauses at once and the picture never adds its own toggle when
// the double-click interval has passed.
TEST(ScreensOverPicture, a_click_on_a_bar_button_never_clicks_the_picture) {
    const struct {
        const char* what;
        ImVec2 at;
        std::size_t at_release, after_interval;
    } cases[] = {
        {"play button", {480, 600 - 127 + 30}, 1, 0},
        {"the bar between its buttons", {480, 600 - 127 + 55}, 0, 1},
        {"the picture", {480, 300}, 0, 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        conductor::View view;
        view.main = deck("a.mp4", 640, 360);
        rig.publish(view);
        rig.frame();
        rig.commands();
        click(rig, c.at);
        EXPECT_EQ(toggles(rig.commands()), c.at_release) << c.what;
        rig.now += 600ms;
        rig.frame();
        EXPECT_EQ(toggles(rig.commands()), c.after_interval) << c.what;
    }
}

// The centre of row `i` of the menu opened at `at` (rows 30 high, separators 9).
ImVec2 menu_row(ImVec2 at, const context_menu::MenuState& state, int i) {
    const auto rows = context_menu::entries(state);
    float y = at.y + 6;
    for (int k = 0; k < i; ++k)
        y += std::holds_alternative<context_menu::Separator>(rows[k]) ? 9 : 30;
    return {at.x + 1 + 130, y + 15};
}

// Guards the table that turns each menu entry into its effect.
TEST(ContextMenu, each_entry_reaches_the_engine_the_window_or_app) {
    const fs::path chosen = "/videos/b.mp4";
    const struct {
        ContextAction action;
        bool muted, fullscreen, insert;
        std::vector<Command> sent;
        std::vector<host::ViewportCommand> window;
    } cases[] = {
        {ContextAction::TogglePause, false, false, false, {Command::TogglePause{}}, {}},
        {ContextAction::ToStart, false, false, false, {Command::SeekTo{0}}, {}},
        {ContextAction::BackFive, false, false, false, {Command::SeekBy{-5}}, {}},
        {ContextAction::ForwardFive, false, false, false, {Command::SeekBy{5}}, {}},
        {ContextAction::ToggleMute, true, false, false, {Command::SetMuted{false}}, {}},
        {ContextAction::ToggleFullscreen, false, true, false, {}, {host::SetFullscreen{false}}},
        {ContextAction::ActualSize, false, false, false, {}, {host::SetInnerSize{640, 360}}},
        {ContextAction::SkipInsert, false, false, true, {Command::SkipInsert{}}, {}},
        {ContextAction::OpenFile, false, false, false, {Command::Open{chosen}}, {}},
        {ContextAction::CloseVideo, false, false, false, {Command::Close{}}, {}},
        {ContextAction::OpenSettings, false, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        Rig rig({.dialog_answer = chosen});
        rig.host.info.fullscreen = c.fullscreen;
        rig.host.info.monitor_size = std::pair{1920.0f, 1080.0f};
        conductor::View view;
        view.main = deck("a.mp4", 640, 360);
        view.muted = c.muted;
        if (c.insert) {
            view.insert_active = true;
            view.insert = deck("insert.mp4", 640, 360);
        }
        rig.publish(view);
        const ImVec2 at(200, 100);
        rig.pointer = at;
        rig.frame();
        rig.right_down = true;
        rig.frame();
        rig.right_down = false;
        rig.frame();
        rig.frame();
        const context_menu::MenuState state{true, false, c.muted, c.fullscreen, c.insert};
        const auto rows = context_menu::entries(state);
        int index = 0;
        while (!std::holds_alternative<context_menu::Row>(rows[index]) ||
               std::get<context_menu::Row>(rows[index]).action != c.action)
            ++index;
        rig.commands();
        rig.host.commands.clear();
        click(rig, menu_row(at, state, index));
        auto sent = rig.commands();
        std::erase_if(sent, [](const Command& command) {
            return std::holds_alternative<Command::PictureMax>(command.kind);
        });
        EXPECT_EQ(sent, c.sent);
        auto window = rig.host.commands;
        std::erase_if(window, [](const host::ViewportCommand& command) {
            return std::holds_alternative<host::SetTitle>(command);
        });
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(rig.app->settings_open(), c.action == ContextAction::OpenSettings);
        // The menu closed with the choice.
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    }
}

// Guards the refresh of the shown list on the home screen's rising edge only,
// a recent line opening (and remembering) its file, and the settings plate
// opening the settings window.
TEST(HomeScreen, its_list_follows_the_disk_when_it_comes_up_and_a_line_opens_its_file) {
    Rig first;  // for its folder
    const fs::path folder = first.data_dir.parent_path();
    const fs::path a = folder / "a.mp4", b = folder / "b.mp4";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    fs::create_directories(first.data_dir);
    std::ofstream(first.data_dir / "recent.json") << "[\"" + a.string() + "\", \"" + b.string() + "\"]";
    Rig rig({.data_dir = first.data_dir});
    rig.size = {960, 540};
    EXPECT_EQ(rig.app->recent_shown(), (std::vector<fs::path>{a, b}));

    fs::remove(a);
    rig.frame();  // the home screen comes up: the list is looked at again
    EXPECT_EQ(rig.app->recent_shown(), std::vector<fs::path>{b});
    std::ofstream(a) << "a";
    rig.frame();  // while it stays, not again
    EXPECT_EQ(rig.app->recent_shown(), std::vector<fs::path>{b});

    conductor::View view;
    view.main = deck("b.mp4", 640, 360);
    rig.publish(view);
    rig.frame();
    rig.publish({});
    rig.frame();  // up anew
    EXPECT_EQ(rig.app->recent_shown(), (std::vector<fs::path>{a, b}));

    rig.commands();
    click(rig, {480, 270 + 38 + 34});  // the second line
    EXPECT_EQ(of_kind<Command::Open>(rig.commands()), std::vector<Command::Open>{{b}});
    EXPECT_EQ(rig.app->recent().entries(), (std::vector<fs::path>{b, a}));
    EXPECT_FALSE(rig.app->settings_open());
    click(rig, {960 - 100, 34});  // the settings plate
    EXPECT_TRUE(rig.app->settings_open());
    rig.frame();  // the next frame draws the settings window (inside the main one here)
    const ImGuiWindow* settings = ImGui::FindWindowByName("Налаштування###velmora-settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->Active);
}

}  // namespace
}  // namespace velmora
