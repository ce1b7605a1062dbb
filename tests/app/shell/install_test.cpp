// The installed player: `cmake --install` into a staging prefix gives a tree a
// desktop can use (the player, its desktop entry and the icon the entry names),
// and the installed player, started there under X with a clip, finds its
// built-in fragment and plays it when a built-in insert falls due.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/clock/clock.hpp"
#include "core/schedule/settings.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;

class Installed : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        if (HasFatalFailure())
            return;
        prefix = scratch / "prefix";
        const auto log = shell("'" VELMORA_CMAKE "' --install '" VELMORA_BUILD_DIR "' --prefix '" +
                               prefix.string() + "' 2>&1");
        ASSERT_TRUE(fs::is_regular_file(prefix / "bin" / "velmora")) << log;
    }

    fs::path prefix;
};

TEST_F(Installed, the_tree_has_the_desktop_entry_and_its_icon) {
    const auto entry = prefix / "share/applications/velmora.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(shell("desktop-file-validate '" + entry.string() + "' 2>&1; echo $?"), "0");
    const auto text = read_file(entry);
    EXPECT_NE(text.find("\nExec=velmora %F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=velmora\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=video/mp4;"), std::string::npos) << text;
    EXPECT_EQ(shell("identify -format %wx%h '" +
                    (prefix / "share/icons/hicolor/512x512/apps/velmora.png").string() + "' 2>&1"),
              "512x512");
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/velmora/minute-of-silence.mp4"));
}

// The fragment's dark background where the red main video was.
bool fragment_shown(const std::string& window, const fs::path& scratch) {
    const auto raw = scratch / "shot.rgb";
    shell("import -window " + window + " -depth 8 -crop 1x1+60+300 rgb:" + raw.string() + " 2>/dev/null");
    const auto pixel = read_file(raw);
    return pixel.size() == 3 &&
           std::ranges::all_of(pixel, [](char c) { return static_cast<unsigned char>(c) < 40; });
}

TEST_F(Installed, the_installed_player_plays_the_built_in_insert) {
    const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
    ASSERT_TRUE(fs::exists(red));
    // A built-in insert at 12:00:00, with the player's clock a start's time
    // before it (an insert already due at start does not fire).
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({{}, noon, true, true});
    std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings.to_json();
    const auto lead = std::chrono::duration_cast<std::chrono::seconds>(window_limit);
    const double offset = noon - static_cast<double>(lead.count()) - clock::now().secs;
    const auto due = Clock::now() + lead;
    const fs::path errors = scratch / "player.err";

    Player player(
        {(prefix / "bin" / "velmora").string(), red.string()},
        {"VELMORA_DATA_DIR=" + (scratch / "data").string(), "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)},
        {}, errors);
    ASSERT_GT(player.pid(), 0);
    const std::string window = first_window(player.pid(), window_limit);
    ASSERT_FALSE(window.empty()) << "no window" << seen(errors);

    std::string title;
    bool shown = false;
    for (auto until = due + 25s; !shown && Clock::now() < until; std::this_thread::sleep_for(200ms)) {
        title = shell("xdotool getwindowname " + window + " 2>/dev/null");
        shown = title == "minute-of-silence.mp4" && fragment_shown(window, scratch);
    }
    EXPECT_TRUE(shown) << "last title: " << title << seen(errors);
    shell("xdotool windowfocus --sync " + window + " key ctrl+q");
    EXPECT_EQ(player.wait_exit(exit_limit), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
