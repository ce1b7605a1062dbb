// App and its frame loop without a window: start-up commands and the recent
// list, files to open, the keyboard rules, the title rule, quitting and saving
// the settings, the quiet rule and the update banner it hides.
#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/clock/clock.hpp"
#include "app/hud/hud.hpp"
#include "app/shell/keyboard.hpp"
#include "kit/update/digest.hpp"
#include "rig.hpp"
#include "support/loopback_server.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using host::Key;
using host::KeyPress;
using velmora_core::schedule::Insert;

// Drives the app one frame at a time through a Rig and checks what comes out: the commands queued
// for the engine, the window commands the host recorded, and the files in the data folder. Most
// tests publish a conductor::View where the engine's state matters, call frame() with the input,
// then compare commands(). Reading commands() also empties the queue, so a bare call before the
// frame throws away what start-up queued. A missing file reads as an empty string, so comparing it
// with expected text fails as it should.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppStart, applies_the_settings_then_opens_and_remembers_only_the_first_file) {
    auto settings = velmora_core::schedule::Settings::first_run();
    Rig rig({.paths = {"/v/a.mp4", "/v/b.mp4"}, .settings = settings});
    auto commands = rig.commands();
    // Must stop the test on a mismatch, since the next two lines index the vector. Settings come
    // first, so the engine has them before it opens the file.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], Command(Command::ApplySettings{settings}));
    EXPECT_EQ(commands[1], Command(Command::Open{"/v/a.mp4"}));
    EXPECT_EQ(rig.app->recent().entries(), std::vector<fs::path>{"/v/a.mp4"});
    // Pins the exact bytes: two-space indent, one path per line and no newline at the end.
    EXPECT_EQ(read_file(rig.data_dir / "recent.json"), "[\n  \"/v/a.mp4\"\n]");
}

TEST(AppStart, without_a_file_recent_json_is_read_but_not_written) {
    Rig first;  // for its folder
    fs::create_directories(first.data_dir);
    // The repeated a.mp4 does the work here. Loading drops the duplicate and keeps the first
    // position, giving a, b, while the file still holds three entries, so a rewrite at start-up
    // would show.
    const std::string text = "[\"/v/a.mp4\", \"/v/b.mp4\", \"/v/a.mp4\"]";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // second Rig reads it.
    std::ofstream(first.data_dir / "recent.json") << text;
    Rig rig({.data_dir = first.data_dir});
    EXPECT_EQ(rig.app->recent().entries(), (std::vector<fs::path>{"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_EQ(read_file(first.data_dir / "recent.json"), text);
    EXPECT_TRUE(rig.app->recent_shown().empty());  // neither file exists
    EXPECT_EQ(of_kind<Command::Open>(rig.commands()).size(), 0u);
}

// Dropped files go before the desktop's: with drop.mp4 and desk.mp4 in the same frame, only
// drop.mp4 opens and desk.mp4 is discarded, not queued for later.
TEST(FilesToOpen, only_the_first_of_dropped_and_desktop_files_opens) {
    struct Case {
        std::vector<fs::path> dropped;
        std::vector<fs::path> desktop;
        std::optional<fs::path> opened;
    } cases[] = {
        {{"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"}, {}, "/v/1.mp4"},
        {{"/v/drop.mp4"}, {"/v/desk.mp4"}, "/v/drop.mp4"},
        {{}, {"/v/desk.mp4", "/v/other.mp4"}, "/v/desk.mp4"},
        {{}, {}, std::nullopt},
    };
    // A new Rig for each case keeps the recent list from carrying over, so the list can be
    // compared with exactly one path.
    for (const auto& c : cases) {
        Rig rig;
        rig.commands();
        rig.host.opened = c.desktop;
        rig.frame({.dropped = c.dropped});
        auto opens = of_kind<Command::Open>(rig.commands());
        // The empty case has to leave the loop body here, because the checks below dereference
        // both opens[0] and c.opened.
        if (!c.opened) {
            EXPECT_TRUE(opens.empty());
            continue;
        }
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].path, *c.opened);
        EXPECT_EQ(rig.app->recent().entries(), std::vector<fs::path>{*c.opened});
    }
}

// The Rig gets no paths at start, so the single Open can only come from the drop. The recent list
// must stay empty in memory and on disk alike.
TEST(FilesToOpen, a_file_opened_during_an_insert_is_sent_but_not_remembered) {
    Rig rig;
    conductor::View view;
    view.insert_active = true;
    rig.publish(view);
    rig.frame({.dropped = {"/v/late.mp4"}});
    EXPECT_EQ(of_kind<Command::Open>(rig.commands()).size(), 1u);
    EXPECT_TRUE(rig.app->recent().entries().empty());
    EXPECT_FALSE(fs::exists(rig.data_dir / "recent.json"));
}

// The flags go in the order ctrl, shift, alt: press(Key::O, true) is ctrl+O, and press(Key::Left,
// false, true) is shift+Left.
KeyPress press(Key key, bool ctrl = false, bool shift = false, bool alt = false) {
    return {key, {ctrl, shift, alt}};
}

// The Open is already queued after the one frame that read the key. A Rig without a dialog_answer
// plays the cancelled dialog, which must leave the recent list untouched too.
TEST(FilesToOpen, ctrl_o_opens_what_the_dialog_chose_and_nothing_when_it_is_cancelled) {
    Rig chose({.dialog_answer = "/v/chosen.mov"});
    chose.commands();
    chose.frame({.keys = {press(Key::O, true)}});
    EXPECT_EQ(of_kind<Command::Open>(chose.commands()), std::vector<Command::Open>{{"/v/chosen.mov"}});
    EXPECT_EQ(chose.app->recent().entries(), std::vector<fs::path>{"/v/chosen.mov"});

    Rig cancelled;
    cancelled.commands();
    cancelled.frame({.keys = {press(Key::O, true)}});
    EXPECT_TRUE(of_kind<Command::Open>(cancelled.commands()).empty());
    EXPECT_TRUE(cancelled.app->recent().entries().empty());
}

TEST(Keyboard, each_rule_takes_its_presses_and_fires_once_in_table_order) {
    using A = app::KeyAction;
    struct Case {
        const char* what;
        std::vector<KeyPress> keys;
        // Decides whether Escape is taken: it leaves full screen when true and stays in the list
        // when false.
        bool fullscreen;
        // When true, ctrl+O belongs to the menu bar and must stay unread here, or one press could
        // open the dialog twice.
        bool menu;
        std::vector<A> actions;
        // The presses no rule took, in arrival order. With shift+Left and Left in one frame, the
        // shifted press fires SeekBack30 and the plain one stays here without firing SeekBack5.
        std::vector<KeyPress> left;
    } cases[] = {
        {"auto-repeats fire once",
         {press(Key::Right), press(Key::Right), press(Key::Right)},
         false,
         false,
         {A::SeekForward5},
         {}},
        {"shift wins over plain",
         {press(Key::Left, false, true), press(Key::Left)},
         false,
         false,
         {A::SeekBack30},
         {press(Key::Left)}},
        {"alt is read when shift took nothing",
         {press(Key::Left, false, false, true)},
         false,
         false,
         {A::SeekBack30},
         {}},
        {"shift and alt together",
         {press(Key::Right, false, true, true)},
         false,
         false,
         {A::SeekForward30},
         {}},
        {"ctrl arrows do not seek", {press(Key::Left, true)}, false, false, {}, {press(Key::Left, true)}},
        {"shift space still pauses", {press(Key::Space, false, true)}, false, false, {A::TogglePause}, {}},
        {"table order, not arrival order",
         {press(Key::M), press(Key::Space)},
         false,
         false,
         {A::TogglePause, A::ToggleMute},
         {}},
        {"F and ctrl+return toggle once",
         {press(Key::F), press(Key::Return, true)},
         false,
         false,
         {A::ToggleFullscreen},
         {press(Key::Return, true)}},
        {"escape out of full screen is left alone",
         {press(Key::Escape)},
         false,
         false,
         {},
         {press(Key::Escape)}},
        {"escape in full screen", {press(Key::Escape)}, true, false, {A::LeaveFullscreen}, {}},
        {"ctrl+O without a menu bar", {press(Key::O, true, true)}, false, false, {A::Open}, {}},
        {"ctrl+O with a menu bar is the menu's",
         {press(Key::O, true)},
         false,
         true,
         {},
         {press(Key::O, true)}},
        {"close, settings and quit",
         {press(Key::Q, true), press(Key::W, true), press(Key::Comma, true)},
         false,
         false,
         {A::Close, A::Settings, A::Quit},
         {}},
        {"plain O does nothing", {press(Key::O)}, false, false, {}, {press(Key::O)}},
    };
    // Copies each case because read_shortcuts removes the presses it takes from the vector passed
    // in. After the call c.keys holds only the leftovers, which are compared with c.left.
    for (auto c : cases) {
        auto actions = app::read_shortcuts(c.keys, c.fullscreen, c.menu);
        EXPECT_EQ(actions, c.actions) << c.what;
        EXPECT_EQ(c.keys, c.left) << c.what;
    }
}

// Several presses in one frame collapse into single commands. Two Ups add one step of 0.05 to the
// published 1.0, giving 1.05 rather than 1.10, and F with ctrl+Return switches to full screen once
// instead of there and back.
TEST(Keyboard, volume_mute_and_full_screen_follow_the_frame_copy_and_the_window) {
    Rig rig;
    conductor::View view;
    view.main = deck("a.mp4");
    view.volume = 1.0f;
    view.muted = false;
    rig.publish(view);
    rig.commands();
    rig.frame(
        {.keys = {press(Key::Up), press(Key::Up), press(Key::M), press(Key::F), press(Key::Return, true)}});
    auto commands = rig.commands();
    auto volumes = of_kind<Command::SetVolume>(commands);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_FLOAT_EQ(volumes[0].volume, 1.05f);  // not clamped here: the engine keeps 1.0
    EXPECT_EQ(of_kind<Command::SetMuted>(commands), std::vector<Command::SetMuted>{{true}});
    // The keyboard comes before the title in a frame.
    std::vector<host::ViewportCommand> expected{host::SetFullscreen{true}, host::SetTitle{"a.mp4"}};
    EXPECT_EQ(rig.host.commands, expected);
}

// With a video open, ctrl+W only queues Close and the app keeps running; the second frame proves
// it by opening the settings. Without a video the same key ends the process, as the Quitting tests
// check.
TEST(Keyboard, ctrl_w_closes_an_open_video) {
    Rig rig;
    conductor::View view;
    view.main = deck("a.mp4");
    rig.publish(view);
    rig.commands();
    rig.frame({.keys = {press(Key::W, true)}});
    EXPECT_EQ(of_kind<Command::Close>(rig.commands()).size(), 1u);
    rig.frame({.keys = {press(Key::Comma, true)}});
    EXPECT_TRUE(rig.app->settings_open());
}

TEST(Quitting, close_without_a_video_and_a_close_request_end_with_code_0) {
    // The statement runs in a child process, because the frame ends the whole program. The Rig is
    // built inside it so that the child owns its own. Returning from the frame without exiting
    // fails the test, and the empty pattern accepts whatever is printed.
    EXPECT_EXIT(
        {
            Rig rig;
            rig.frame({.keys = {press(Key::W, true)}});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            Rig rig;
            rig.host.info.close_requested = true;
            rig.frame();
        },
        ::testing::ExitedWithCode(0), "");
}

// The queue is emptied first, so the comparison shows that finish() adds Shutdown and nothing
// else.
TEST(Quitting, finish_stops_the_engine) {
    Rig rig;
    rig.commands();
    rig.app->finish();
    EXPECT_EQ(rig.commands(), std::vector<Command>{Command::Shutdown{}});
}

// One Rig serves all the steps, so their order matters: each expectation depends on the title left
// by the step before. The main video's title is not kept while an insert waits for its deck; the
// window falls back to Velmora until the insert's own deck arrives.
TEST(Title, follows_the_shown_item_and_is_sent_only_when_it_changes) {
    Rig rig;
    struct Step {
        const char* what;
        std::optional<conductor::DeckView> main, insert;
        bool insert_active;
        // No value means the frame must send no title command at all, which differs from sending
        // the same title again.
        std::optional<std::string> sent;
    } steps[] = {
        {"nothing open: the window keeps its title", {}, {}, false, std::nullopt},
        {"a main video", deck("main.mp4"), {}, false, "main.mp4"},
        {"the same again", deck("main.mp4"), {}, false, std::nullopt},
        {"an insert waiting for its deck", deck("main.mp4"), {}, true, "Velmora"},
        {"the insert's deck is ready", deck("main.mp4"), deck("insert.mov"), true, "insert.mov"},
        {"the run has ended", deck("main.mp4"), {}, false, "main.mp4"},
        {"closed", {}, {}, false, "Velmora"},
    };
    for (const auto& step : steps) {
        conductor::View view;
        view.main = step.main;
        view.insert = step.insert;
        view.insert_active = step.insert_active;
        rig.publish(view);
        // Drops the previous step's window commands, so the comparison covers this frame alone.
        rig.host.commands.clear();
        rig.frame();
        std::vector<host::ViewportCommand> expected;
        if (step.sent)
            expected.push_back(host::SetTitle{*step.sent});
        EXPECT_EQ(rig.host.commands, expected) << step.what;
    }
}

TEST(Settings, saving_replaces_the_file_whole_and_always_applies) {
    auto settings = velmora_core::schedule::Settings::first_run();
    Rig rig({.settings = settings});
    rig.commands();
    rig.app->save_and_apply();
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), settings.to_json());
    EXPECT_FALSE(fs::exists(rig.data_dir / "settings.json.tmp"));
    EXPECT_EQ(rig.commands(), std::vector<Command>{Command::ApplySettings{settings}});

    // A data folder that cannot be made: nothing written, the settings still apply.
    Rig blocked;
    // A regular file stands where the data path needs a folder, so creating "file/data" must fail.
    // The settings still have to reach the engine, because applying them does not depend on the
    // save.
    std::ofstream(blocked.data_dir.parent_path() / "file") << "x";
    Rig rig2({.settings = settings, .data_dir = blocked.data_dir.parent_path() / "file" / "data"});
    rig2.commands();
    rig2.app->save_and_apply();
    EXPECT_FALSE(fs::exists(blocked.data_dir.parent_path() / "file" / "data"));
    EXPECT_EQ(rig2.commands(), std::vector<Command>{Command::ApplySettings{settings}});
}

TEST(Settings, a_settings_text_that_cannot_be_written_never_replaces_the_file) {
    Rig first;  // for its folder
    const std::string kept = velmora_core::schedule::Settings::first_run().to_json();
    fs::create_directories(first.data_dir);
    std::ofstream(first.data_dir / "settings.json") << kept;
    auto unwritable = velmora_core::schedule::Settings::defaults();
    // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot become JSON text. The
    // failure has to come before settings.json is touched, or the user's last good settings would
    // be lost.
    unwritable.inserts.push_back({"/v/\xff.mp4", 60, true, false});  // not UTF-8
    Rig rig({.settings = unwritable, .data_dir = first.data_dir});
    rig.app->save_and_apply();
    EXPECT_EQ(read_file(rig.data_dir / "settings.json"), kept);
}

TEST(RepaintTiming, every_frame_asks_for_the_next_within_200_ms) {
    Rig rig;
    // Taken before the frame, so a request for 200 ms ahead falls no earlier than before + 200 ms.
    // The lower bound below catches a frame that asks for the next one at once, which would keep
    // the loop spinning.
    auto before = host::Repaint::Clock::now();
    rig.repaint->begin_frame();
    rig.frame();
    ASSERT_TRUE(rig.repaint->due());
    EXPECT_LE(*rig.repaint->due(), host::Repaint::Clock::now() + 200ms);
    EXPECT_GE(*rig.repaint->due(), before + 190ms);
}

// Times are seconds since midnight and the distance wraps around the day: at 86395 an insert at 0
// is 5 s away. Both edges count as quiet, so 86220 and 6 hold while 86219 and 7 do not. Disabled
// inserts are ignored, but an active run is quiet whatever the list says.
TEST(QuietRule, holds_from_180_s_before_an_enabled_insert_to_6_s_after) {
    std::vector<Insert> midnight{{"", 0, true, true}};
    std::vector<Insert> disabled{{"", 0, false, true}};
    // The enabled insert is at 32400, so 32280 is quiet and 32160 is not. The disabled one at
    // midnight must not affect either result.
    std::vector<Insert> nine{{"", 9 * 3600, true, false}, {"", 0, false, true}};
    struct Case {
        bool active;
        const std::vector<Insert>* inserts;
        double t;
        bool quiet;
    } cases[] = {
        {false, &midnight, 86395, true},  // b = 5 s
        {false, &midnight, 4, true},      // a = 4 s
        {false, &midnight, 6, true},           {false, &midnight, 7, false},
        {false, &midnight, 86400 - 180, true}, {false, &midnight, 86400 - 181, false},
        {false, &disabled, 0, false},          {true, &disabled, 40000, true},  // a run is active
        {false, &nine, 9 * 3600 - 120, true},                                   // two minutes before
        {false, &nine, 9 * 3600 - 240, false},                                  // four minutes before
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::insert_near(c.active, *c.inserts, c.t), c.quiet) << c.t;
}

// An update site on 127.0.0.1 offering 0.2.0 with `note_lines` lines of changes.
class OfferingSite {
public:
    // Builds the inside of a JSON array, with a comma before every entry but the first. With no
    // lines the text stays empty and the manifest carries an empty list.
    explicit OfferingSite(std::size_t note_lines = 0) {
        for (std::size_t i = 0; i < note_lines; ++i)
            notes_ += (i > 0 ? ", \"" : "\"") + std::string("Зміна ") + std::to_string(i) + "\"";
    }
    std::string base() const { return server_.base(); }

private:
    // Declared before the server, whose handler reads it through the captured this. Members are
    // destroyed in reverse order, so the server goes first. The capture also means the object must
    // stay where it was built.
    std::string notes_;
    LoopbackServer server_{[this](const std::string& target) -> Reply {
        if (target != "/downloads/latest-linux.json")
            return not_found();
        // The size and the digest describe the same five bytes, "image", so the two fields agree
        // with each other.
        return Reply{.body = R"({"schema": 1, "platform": "linux", "target": "prod", "version": "0.2.0",
                                 "file": "Velmora-0.2.0.bin", "size": 5, "notes": {"uk": [)" +
                             notes_ + R"(]}, "sha256": ")" + appkit_update::digest::sha256_hex("image") +
                             "\"}"};
    }};
};

// ImGui keeps a window's record after it stops being drawn, so finding it by name is not enough.
// Active tells whether the latest frame submitted it.
bool banner_drawn() {
    const ImGuiWindow* banner = ImGui::FindWindowByName("update-banner");
    return banner != nullptr && banner->Active;
}

// 31 s of frames on the rig's clock start the check; then frames until the offer is in.
bool reach_offer(Rig& rig) {
    // Runs 32 frames, the first at the starting time and the last 31 s later, without any real
    // waiting.
    for (int i = 0; i <= 31; ++i, rig.now += 1s)
        rig.frame();
    // This deadline uses real time, because the answer comes over a real socket and the rig's
    // clock no longer moves. Giving up after 20 s returns false, which the callers assert on.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        rig.frame();
        if (std::holds_alternative<update::Available>(rig.app->updater().state()))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(UpdateBanner, an_offer_shows_unless_an_insert_is_near) {
    OfferingSite site;
    for (bool insert_near : {false, true}) {
        RigOptions options;
        options.update = update::Setup{.base = site.base()};
        if (insert_near) {
            // Wraps past midnight: at 86380 the insert lands at 40, not 86440. The offer may take
            // up to 20 s of real time to arrive, and a minute's lead keeps the insert ahead while
            // staying well inside the 180 s run-up.
            const auto in_a_minute = std::fmod(clock::now().secs + 60, 86400.0);
            options.settings.inserts = {{"", static_cast<std::uint32_t>(in_a_minute), true, true}};
        }
        Rig rig(std::move(options));
        ASSERT_TRUE(reach_offer(rig)) << insert_near;
        // The offer may have arrived after the last frame was drawn, so one more frame is needed
        // before looking for the banner.
        rig.frame();
        EXPECT_EQ(banner_drawn(), !insert_near) << (insert_near ? "an update never covers an insert" : "");
    }
}

// Guards the banner lying over the playback bar: with a long list of changes
// on offer and a video open, at every window size from the smallest the banner
// ends above the bar's row, shown or faded out, both lie inside the window, and
// the bar's play and gear answer while the banner is up.
TEST(UpdateBanner, never_covers_the_playback_bar) {
    OfferingSite site(40);
    const ImVec2 sizes[] = {{420, 280}, {520, 320}, {640, 360}, {1200, 300}, {960, 540}, {1280, 720}};
    for (const ImVec2 size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        Rig rig({.update = update::Setup{.base = site.base()}});
        conductor::View view;
        view.main = deck("a.mp4", 640, 360);
        // A playing video lets the bar fade out when the pointer rests, which the faded half of
        // this test relies on.
        view.main->playing = true;
        view.main->duration = 100;
        rig.publish(view);
        ASSERT_TRUE(reach_offer(rig));
        rig.size = size;
        rig.frame();
        rig.frame();  // the bar has faded out: no pointer moved
        const ImGuiWindow* banner = ImGui::FindWindowByName("update-banner");
        ASSERT_TRUE(banner_drawn());
        // A copy, since the banner's own rectangle is read again after the click to see whether it
        // moved.
        const ImRect faded = banner->Rect();
        // Worked out from the window size alone, so the bar's place is known even while it is
        // faded out.
        const ImRect bar = hud::bar_rect(ImRect({0, 0}, size));
        EXPECT_LT(faded.Max.y, bar.Min.y);
        EXPECT_TRUE(ImRect({0, 0}, size).Contains(faded));
        EXPECT_TRUE(ImRect({0, 0}, size).Contains(bar));

        // Empties the queue so that the one TogglePause counted below comes from the click.
        rig.commands();
        click(rig, {bar.GetCenter().x, bar.Min.y + 30});  // play
        EXPECT_EQ(of_kind<Command::TogglePause>(rig.commands()).size(), 1u) << "play answers";
        EXPECT_EQ(banner->Rect().Max.y, faded.Max.y) << "the banner stays as the bar comes back";
        EXPECT_TRUE(banner_drawn());
        // Aims 26 pixels in from the bar's right edge, in the same row as play.
        click(rig, {bar.Max.x - 26, bar.Min.y + 30});  // the gear
        EXPECT_TRUE(rig.app->settings_open()) << "the gear answers";
    }
}

}  // namespace
}  // namespace velmora
