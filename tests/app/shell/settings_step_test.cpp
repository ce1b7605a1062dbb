// The settings window in the frame loop: opened by Ctrl+, and the menu command,
// every change saved and applied in the frame it is made, closed by Escape or
// its close button, drawn inside the main window when there is no second one.
#include <imgui_internal.h>

#include <algorithm>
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
        drawn_dark = design::dark_mode();
        ImGui::Render();
        drawn.clear();
        const ImDrawData& data = *ImGui::GetDrawData();
        for (int l = 0; l < data.CmdListsCount; ++l)
            drawn.insert(drawn.end(), data.CmdLists[l]->VtxBuffer.begin(), data.CmdLists[l]->VtxBuffer.end());
        ImGui::SetCurrentContext(main_);
    }
    // As the shell's: a closed window wants its opening frame, an open one a
    // frame after input.
    bool wants_frame() const override { return gui_ == nullptr || input; }
    void close() override {
        ++closed;
        ImGui::DestroyContext(gui_);
        gui_ = nullptr;
    }

    // Input reached the window since its previous frame: the steps drive it
    // frame by frame unless they say otherwise.
    bool input = true;
    // What the window's next frame delivers.
    std::vector<host::Typed> typed;
    bool close_requested = false;
    ImVec2 pointer{-1000, -1000};
    bool pressed = false;

    host::SecondWindowDescription shown;
    int opened = 0;
    int closed = 0;
    int frames = 0;
    bool drawn_dark = true;         // the visuals of its latest frame
    std::vector<ImDrawVert> drawn;  // and its vertices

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
    Rig first;  // for its folder
    // A link to a file whose name leaves no room for a temporary one: nothing
    // can be written there.
    const std::string& linked = testing::name_without_room();
    fs::create_directories(first.data_dir);
    std::ofstream(first.data_dir / linked) << "kept";
    fs::create_symlink(linked, first.data_dir / "settings.json");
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

// Another process wrote settings.json (by hand, or a second player): the
// player takes those settings within a second, and an edit made on its older
// copy meanwhile never overwrites them.
TEST(SettingsStep, settings_written_by_another_process_are_taken_and_never_overwritten) {
    FakeSecondWindow window;
    Rig rig({.settings = Settings::defaults(), .second_window = &window});
    rig.commands();
    auto theirs = Settings::defaults();
    theirs.inserts = {Insert{"/v/theirs.mp4", 43200, true, false}};
    const auto write_theirs = [&](const Settings& settings) {
        fs::create_directories(rig.data_dir);
        std::ofstream(rig.data_dir / "elsewhere.tmp") << settings.to_json();
        fs::rename(rig.data_dir / "elsewhere.tmp", rig.data_dir / "settings.json");
    };

    write_theirs(theirs);
    rig.now += std::chrono::seconds(2);
    rig.frame();
    EXPECT_EQ(rig.app->settings(), theirs);
    EXPECT_EQ(of_kind<Command::ApplySettings>(rig.commands()), std::vector{Command::ApplySettings{theirs}});

    // Written again before this player looks: its edit in the same second is
    // refused for theirs.
    theirs.insert_muted = true;
    write_theirs(theirs);
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();
    const ImVec2 add_below_one_row{add_button().x,
                                   add_button().y + settings_ui::kInsertRow - settings_ui::kRow};
    click(rig, window, add_below_one_row);
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), theirs.to_json());
    EXPECT_EQ(rig.app->settings(), theirs);
    EXPECT_EQ(of_kind<Command::ApplySettings>(rig.commands()), std::vector{Command::ApplySettings{theirs}});

    // The file as it now stands is this player's to change.
    click(rig, window, add_below_one_row);
    ASSERT_EQ(rig.app->settings().inserts.size(), 2u);
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), rig.app->settings().to_json());
}

// A second player on the data folder: its window shows the settings and says
// another player runs the schedule; nothing done there is saved or applied.
TEST(SettingsStep, without_the_schedule_the_window_changes_nothing) {
    FakeSecondWindow window;
    Rig rig({.settings = Settings::defaults(), .second_window = &window, .runs_schedule = false});
    rig.commands();
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();
    for (float y : {0.0f, settings_ui::kPlateHeight + settings_ui::kPlateGap})
        click(rig, window, {add_button().x, add_button().y + y});
    EXPECT_EQ(rig.app->settings(), Settings::defaults());
    EXPECT_FALSE(fs::exists(rig.data_dir / "settings.json"));
    EXPECT_TRUE(of_kind<Command::ApplySettings>(rig.commands()).empty());
}

// Whether the window's latest frame drew `colour` inside [min, max].
bool drew(const FakeSecondWindow& window, ImU32 colour, ImVec2 min, ImVec2 max) {
    return std::ranges::any_of(window.drawn, [&](const ImDrawVert& v) {
        return v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y &&
               v.pos.y <= max.y;
    });
}

// The on/off switch of the first insert row, below the plate or not.
bool first_row_switch_on(const FakeSecondWindow& window, float plate) {
    const float top = add_button().y - 18 - 12 - 56 + plate;
    return drew(window, design::palette(design::Appearance::Dark).accent, {40, top},
                {40 + settings_ui::kToggleWidth, top + settings_ui::kInsertRow});
}

// Frames until the window, without input, draws no more.
void settle(Rig& rig, FakeSecondWindow& window) {
    for (int i = 0; i < 5; ++i)
        rig.frame();
    const int frames = window.frames;
    rig.frame();
    ASSERT_EQ(window.frames, frames) << "the window keeps drawing without a cause";
}

void write_elsewhere(const fs::path& data_dir, const Settings& settings) {
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "elsewhere.tmp") << settings.to_json();
    fs::rename(data_dir / "elsewhere.tmp", data_dir / "settings.json");
}

// Another process changes settings.json while the window is open and no input
// reaches it: it draws a frame with what the file now holds, and no more.
TEST(SettingsStep, an_open_window_draws_the_settings_as_another_process_changed_them) {
    FakeSecondWindow window;
    Rig rig({.settings = Settings::defaults(), .second_window = &window});
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();
    window.input = false;
    settle(rig, window);
    const int frames = window.frames;
    EXPECT_FALSE(first_row_switch_on(window, 0));

    auto theirs = Settings::defaults();
    theirs.inserts = {Insert{"", 43200, true, false}};  // no file: no thumbnail brings a frame
    write_elsewhere(rig.data_dir, theirs);
    rig.now += std::chrono::seconds(1);
    rig.frame();
    EXPECT_EQ(window.frames, frames + 1);
    EXPECT_TRUE(first_row_switch_on(window, 0)) << "the window shows the insert written elsewhere";
    rig.frame();
    EXPECT_EQ(window.frames, frames + 1) << "with nothing new, no frame";
}

// The player that ran the schedule quits: the one left, at its once-a-second
// look at the data folder, takes it, reads settings.json afresh, and its
// window, without input, loses the note and edits from then on. The lock file
// removed and taken by a player started since: it gives the schedule up, and
// its window keeps no edit.
TEST(SettingsStep, a_player_takes_the_schedule_when_the_other_quits_and_gives_it_up_to_the_new_lock) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    data_folder::ScheduleLock other(data);
    ASSERT_EQ(other.try_take(), data_folder::Schedule::Runs);
    auto mine = std::make_shared<data_folder::ScheduleLock>(data);
    ASSERT_EQ(mine->try_take(), data_folder::Schedule::Elsewhere);
    FakeSecondWindow window;
    Rig rig({.settings = Settings::defaults(),
             .data_dir = data,
             .second_window = &window,
             .runs_schedule = false,
             .schedule = mine});
    auto theirs = Settings::defaults();
    theirs.inserts = {Insert{"", 43200, true, false}};  // no file: no thumbnail brings a frame
    write_elsewhere(rig.data_dir, theirs);
    rig.app->run(menu::MenuCommand::Settings);
    rig.frame();  // the file is read, as the other player wrote it
    window.input = false;
    settle(rig, window);
    EXPECT_TRUE(first_row_switch_on(window, settings_ui::kPlateHeight + settings_ui::kPlateGap));
    rig.commands();

    other.let_go();
    rig.now += std::chrono::milliseconds(500);
    rig.frame();
    EXPECT_TRUE(rig.commands().empty()) << "looked at once a second";
    rig.now += std::chrono::milliseconds(500);
    rig.frame();
    EXPECT_EQ(rig.commands(), (std::vector<Command>{Command::ApplySettings{theirs}}));
    EXPECT_EQ(rig.app->settings(), theirs);
    EXPECT_TRUE(first_row_switch_on(window, 0)) << "the note is gone";

    window.input = true;
    click(rig, window, {add_button().x, add_button().y + settings_ui::kInsertRow - settings_ui::kRow});
    ASSERT_EQ(rig.app->settings().inserts.size(), 2u);
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), rig.app->settings().to_json());
    EXPECT_EQ(of_kind<Command::ApplySettings>(rig.commands()).size(), 1u);

    fs::remove(data / "schedule.lock");
    data_folder::ScheduleLock started_since(data);
    ASSERT_EQ(started_since.try_take(), data_folder::Schedule::Runs) << "a lock nobody holds";
    rig.now += std::chrono::seconds(1);
    rig.frame();
    EXPECT_EQ(mine->try_take(), data_folder::Schedule::Elsewhere) << "given up";
    const std::string saved = read_file(rig.data_dir / "settings.json");
    rig.commands();
    for (float y : {0.0f, settings_ui::kPlateHeight + settings_ui::kPlateGap})
        click(rig, window,
              {add_button().x, add_button().y + 2 * (settings_ui::kInsertRow - settings_ui::kRow) + y});
    EXPECT_EQ(rig.app->settings().inserts.size(), 2u);
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), saved) << "nothing kept without the schedule";
    EXPECT_TRUE(of_kind<Command::ApplySettings>(rig.commands()).empty());
}

// Guards following the desktop's appearance: the main window's visuals and the
// settings window's, at its opening and while it stays open.
TEST(SettingsStep, the_visuals_follow_the_desktop_appearance_in_both_windows) {
    FakeSecondWindow window;
    Rig rig({.second_window = &window});
    rig.appearance = design::Appearance::Light;
    rig.frame();
    EXPECT_FALSE(design::dark_mode());
    rig.frame({.keys = {ctrl(Key::Comma)}});
    rig.frame();
    ASSERT_GT(window.frames, 0);
    EXPECT_FALSE(window.drawn_dark);
    for (const design::Appearance appearance :
         {design::Appearance::Dark, design::Appearance::Light, design::Appearance::Dark}) {
        rig.appearance = appearance;
        rig.frame();
        const bool dark = appearance == design::Appearance::Dark;
        EXPECT_EQ(design::dark_mode(), dark);
        EXPECT_EQ(window.drawn_dark, dark);
    }
}

}  // namespace
}  // namespace velmora
