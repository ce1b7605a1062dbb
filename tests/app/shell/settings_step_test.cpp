// The settings window in the frame loop: opened by Ctrl+, and the menu command,
// every change saved and applied in the frame it is made, closed by Escape or
// its close button, drawn inside the main window when there is no second one.
#include <imgui_internal.h>

#include <fstream>

#include "app/design/fonts.hpp"
#include "rig.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace testing;
using host::Key;
using velmora_core::schedule::Insert;
using velmora_core::schedule::Settings;

// A second window as the shell gives it: a GUI context of its own, current
// between begin and end, made when the window opens and gone when it closes.
class FakeSecondWindow final : public host::SecondWindow {
public:
    ~FakeSecondWindow() override {
        if (gui_ != nullptr)
            ImGui::DestroyContext(gui_);
    }
    std::optional<host::SecondFrame> begin(const host::SecondWindowDescription& description) override {
        if (gui_ == nullptr) {
            ++opened;
            shown = description;
            gui_ = ImGui::CreateContext(&shared_atlas());
        }
        main_ = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(gui_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {description.width, description.height};
        io.DeltaTime = 1.0f / 60;
        io.MousePos = pointer;
        io.MouseDown[0] = pressed;
        ImGui::NewFrame();
        ++frames;
        return host::SecondFrame{std::exchange(typed, {}), std::exchange(close_requested, false)};
    }
    void end() override {
        ImGui::Render();
        ImGui::SetCurrentContext(main_);
    }
    // Every frame asked for is drawn: the steps drive the window frame by frame.
    bool wants_frame() const override { return true; }
    void close() override {
        ++closed;
        ImGui::DestroyContext(gui_);
        gui_ = nullptr;
    }

    // What the window's next frame delivers.
    std::vector<host::Typed> typed;
    bool close_requested = false;
    ImVec2 pointer{-1000, -1000};
    bool pressed = false;

    host::SecondWindowDescription shown;
    int opened = 0;
    int closed = 0;
    int frames = 0;

private:
    ImGuiContext* gui_ = nullptr;
    ImGuiContext* main_ = nullptr;
};

host::KeyPress ctrl(Key key) {
    return {key, {true, false, false}};
}

// "Додати вставку" with no inserts: below the title, the empty row and 12 points.
ImVec2 add_button() {
    const float title = design::layout("Вставки за розкладом", design::ui_font(13, 600), 0).extent.y + 8;
    return {24 + 80, 24 + title + 56 + 12 + 18};
}

void click(Rig& rig, FakeSecondWindow& window, ImVec2 at) {
    window.pointer = at;
    window.pressed = true;
    rig.frame();
    window.pressed = false;
    rig.frame();
}

TEST(SettingsStep, every_change_is_saved_and_applied_at_once_and_escape_closes_the_window) {
    FakeSecondWindow window;
    Rig rig({.settings = Settings::defaults(), .second_window = &window});
    rig.commands();
    rig.frame({.keys = {ctrl(Key::Comma)}});
    ASSERT_TRUE(rig.app->settings_open());
    EXPECT_EQ(window.opened, 1);
    EXPECT_EQ(window.shown.title, "Налаштування");
    EXPECT_EQ(window.shown.width, 780);
    EXPECT_EQ(window.shown.height, 640);
    EXPECT_EQ(window.shown.min_width, 620);
    EXPECT_EQ(window.shown.min_height, 380);
    EXPECT_TRUE(of_kind<Command::ApplySettings>(rig.commands()).empty());  // opening changes nothing

    click(rig, window, add_button());
    auto expected = Settings::defaults();
    expected.inserts = {Insert{"", 32400, true, true}};
    EXPECT_EQ(rig.app->settings(), expected);
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), expected.to_json());
    EXPECT_EQ(rig.commands(), std::vector<Command>{Command::ApplySettings{expected}});

    window.typed = {host::TypedKey{host::EditKey::Escape}};
    rig.frame();
    EXPECT_FALSE(rig.app->settings_open());
    EXPECT_EQ(window.closed, 1);
    const int frames = window.frames;
    rig.frame();
    EXPECT_EQ(window.frames, frames);  // closed: not drawn

    // The close button does the same; the menu command opens it again, afresh.
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();
    EXPECT_EQ(window.opened, 2);
    window.close_requested = true;
    rig.frame();
    EXPECT_FALSE(rig.app->settings_open());
    EXPECT_TRUE(of_kind<Command::ApplySettings>(rig.commands()).empty());
}

TEST(SettingsStep, a_save_that_fails_keeps_the_file_applies_the_change_and_the_window_stays) {
    FakeSecondWindow window;
    Rig first;                                                     // for its folder
    fs::create_directories(first.data_dir / "settings.json.tmp");  // nothing can be written there
    std::ofstream(first.data_dir / "settings.json") << "kept";
    Rig rig({.settings = Settings::defaults(), .data_dir = first.data_dir, .second_window = &window});
    rig.commands();
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();
    click(rig, window, add_button());
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), "kept");
    EXPECT_EQ(of_kind<Command::ApplySettings>(rig.commands()).size(), 1u);
    EXPECT_TRUE(rig.app->settings_open());
    const int frames = window.frames;
    rig.frame();
    EXPECT_EQ(window.frames, frames + 1);
}

TEST(SettingsStep, without_a_second_window_the_settings_are_drawn_inside_the_main_one) {
    Rig rig({.settings = Settings::first_run()});
    rig.frame({.keys = {ctrl(Key::Comma)}});
    const ImGuiWindow* inside = ImGui::FindWindowByName("Налаштування###velmora-settings");
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(inside->Active);
    rig.frame({.typed = {host::TypedKey{host::EditKey::Escape}}});
    EXPECT_FALSE(rig.app->settings_open());
    rig.frame();
    EXPECT_FALSE(inside->Active);
}

}  // namespace
}  // namespace velmora
