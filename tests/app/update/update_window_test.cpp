// The update banner in the real player window on an X server of the test's own,
// with VELMORA_UPDATE_BASE at a site on 127.0.0.1 offering a newer version:
// the banner after 30 s of frames, the download's progress, the verified image
// in the work folder; and no banner while an insert is near.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/clock/clock.hpp"
#include "app/shell/window_rig.hpp"
#include "core/schedule/settings.hpp"
#include "kit/update/digest.hpp"
#include "support/loopback_server.hpp"

namespace velmora {
namespace {

using namespace window_rig;
using testing::LoopbackServer;
using testing::Reply;

constexpr int kWidth = 960, kHeight = 540;
// The banner's card: 16 in from the right edge, 40 down, 372 wide; its content
// (the bar and the buttons) 16 in from the card's edges.
constexpr int kLeft = kWidth - 16 - 372, kRight = kWidth - 16, kTop = 40;
constexpr int kContentLeft = kLeft + 16, kContentRight = kRight - 16;

bool near(const unsigned char* rgb, std::uint32_t hex, int tolerance = 24) {
    return std::abs(rgb[0] - static_cast<int>(hex >> 16 & 0xff)) < tolerance &&
           std::abs(rgb[1] - static_cast<int>(hex >> 8 & 0xff)) < tolerance &&
           std::abs(rgb[2] - static_cast<int>(hex & 0xff)) < tolerance;
}

// What a screenshot shows of the banner.
struct Banner {
    bool shown = false;
    int button = 0;                  // width of the accent button, 0 when there is none
    int progress = 0;                // width of the progress bar's fill, 0 when there is none
    int button_x = 0, button_y = 0;  // the accent button's centre in the window
};

Banner look(const std::string& window, const fs::path& scratch) {
    Banner banner;
    auto raw = scratch / "shot.rgb";
    shell("import -window " + window + " -depth 8 rgb:" + raw.string() + " 2>/dev/null");
    auto pixels = read_file(raw);
    if (pixels.size() != static_cast<std::size_t>(kWidth * kHeight * 3))
        return banner;
    auto at = [&](int x, int y) {
        return reinterpret_cast<const unsigned char*>(pixels.data()) + (y * kWidth + x) * 3;
    };
    // The card's fill (dark or light) inside its top margin.
    const auto* card = at((kLeft + kRight) / 2, kTop + 6);
    banner.shown = near(card, 0x1c1d21, 8) || near(card, 0xffffff, 8);
    if (!banner.shown)
        return banner;
    // Rows of accent in the card's content: the bar is 6 high, a button 36.
    // (The screen under the card has accent of its own, such as the home
    // screen's open button, whose right end reaches under the card's edge.)
    int run_rows = 0, widest = 0;
    for (int y = kTop; y < kHeight; ++y) {
        int run = 0, longest = 0, end = 0;
        for (int x = kContentLeft; x < kContentRight; ++x) {
            run = near(at(x, y), 0xd97757, 30) ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                end = x;
            }
        }
        if (longest >= 3) {
            ++run_rows;
            widest = std::max(widest, longest);
            if (run_rows == 10) {  // deep enough for a button
                banner.button_x = end - longest / 2;
                banner.button_y = y;
            }
        } else if (run_rows > 0) {
            (run_rows >= 20 ? banner.button : banner.progress) = widest;
            run_rows = widest = 0;
        }
    }
    return banner;
}

class UpdateWindow : public OwnX {
protected:
    void SetUp() override {
        OwnX::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(scratch / "tmp");
        image_ = std::string(3'000'000, 'v');
        server_ = std::make_unique<LoopbackServer>([this](const std::string& target) -> Reply {
            if (target == "/downloads/latest-linux.json") {
                return Reply{.body = nlohmann::json{{"schema", 1},
                                                    {"platform", "linux"},
                                                    {"target", "prod"},
                                                    {"version", "0.2.0"},
                                                    {"file", "Velmora-0.2.0.dmg"},
                                                    {"size", image_.size()},
                                                    {"sha256", appkit_update::digest::sha256_hex(image_)},
                                                    {"notes", {{"uk", {"Швидший старт"}}}}}
                                         .dump()};
            }
            if (target.starts_with("/api/releases"))
                return Reply{.body = "[]"};
            if (target == "/downloads/Velmora-0.2.0.dmg")  // about 3 s
                return Reply{.body = image_, .piece_delay = std::chrono::milliseconds(100), .piece = 100'000};
            return testing::not_found();
        });
    }

    // The player with the main video `red.mp4` (paused on its red picture), the
    // given settings, and the update site of this test.
    std::unique_ptr<Player> start(const velmora_core::schedule::Settings& settings, double clock_offset = 0) {
        std::ofstream(scratch / "data" / "settings.json", std::ios::binary) << settings.to_json();
        const fs::path red = fs::path(VELMORA_CLIPS_DIR) / "red.mp4";
        return std::make_unique<Player>(
            std::vector<std::string>{VELMORA_PLAYER, red.string()},
            std::vector<std::string>{"VELMORA_DATA_DIR=" + (scratch / "data").string(),
                                     "GSETTINGS_BACKEND=memory", "VELMORA_UPDATE_BASE=" + server_->base(),
                                     "TMPDIR=" + (scratch / "tmp").string(),
                                     "XDG_CACHE_HOME=" + (scratch / "cache").string(),
                                     "VELMORA_CLOCK_OFFSET=" + std::to_string(clock_offset)});
    }

    bool asked(const std::string& prefix) const {
        return std::ranges::any_of(server_->requests(), [&](const auto& r) { return r.starts_with(prefix); });
    }

    std::string image_;
    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(UpdateWindow, offers_downloads_with_progress_and_ends_with_the_verified_image) {
    const auto started = Clock::now();
    auto player = start(velmora_core::schedule::Settings::defaults());
    const std::string window = first_window(player->pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";

    std::this_thread::sleep_until(started + 20s);
    EXPECT_FALSE(look(window, scratch).shown) << "no banner before 30 s of frames";
    EXPECT_TRUE(server_->requests().empty());

    Banner offer;
    for (auto until = started + 60s; Clock::now() < until && !offer.button;
         std::this_thread::sleep_for(200ms))
        offer = look(window, scratch);
    ASSERT_TRUE(offer.shown) << "the offer";
    EXPECT_GE(Clock::now() - started, 30s);
    EXPECT_NEAR(offer.button, 8 * 11 + 36, 4) << "\"Завантажити\"";

    const auto [wx, wy] = position(window);
    shell("xdotool mousemove " + std::to_string(wx + offer.button_x) + " " +
          std::to_string(wy + offer.button_y) + " click 1 sleep 0.2 mousemove " + std::to_string(wx + 100) +
          " " + std::to_string(wy + 300));

    // The bar grows while the image comes; at the end the banner offers to open it.
    std::vector<int> fills;
    Banner last;
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        last = look(window, scratch);
        if (last.progress > 0)
            fills.push_back(last.progress);
        if (last.button >= 150)
            break;
    }
    ASSERT_FALSE(fills.empty()) << "the download shows its progress";
    EXPECT_LT(fills.front(), 340) << "caught under way";
    EXPECT_NEAR(last.button, 8 * 20 + 36, 4) << "\"Відкрити завантажене\": the manual state";

    // The player's own work folder, the only one in the update folder.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(scratch / "cache" / "Velmora" / "update"))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const auto& work = folders[0];
    EXPECT_EQ(read_file(work / "Velmora-0.2.0.dmg"), image_);
    EXPECT_FALSE(fs::exists(work / "Velmora-0.2.0.dmg.partial"));
}

TEST_F(UpdateWindow, an_insert_due_within_the_quiet_window_keeps_the_banner_hidden) {
    constexpr std::uint32_t noon = 12 * 3600;
    auto settings = velmora_core::schedule::Settings::defaults();
    settings.inserts.push_back({fs::path(VELMORA_CLIPS_DIR) / "blue.mp4", noon, true, false});
    // The insert falls due 150 s after start: the rule holds for the whole test.
    auto player = start(settings, noon - 150.0 - clock::now().secs);
    const std::string window = first_window(player->pid(), 10s);
    ASSERT_FALSE(window.empty()) << "no window";

    for (auto until = Clock::now() + 60s; Clock::now() < until && !asked("/api/releases");)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(asked("/api/releases")) << "the check found the offer";
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(look(window, scratch).shown) << "shot " << i;
        std::this_thread::sleep_for(300ms);
    }
}

}  // namespace
}  // namespace velmora
