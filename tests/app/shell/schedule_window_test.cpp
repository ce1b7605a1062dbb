// Two real players on one data folder, with no session bus to hand over on:
// whatever happens to the folder's lock and whenever the player that runs the
// schedule quits, each insert plays once in all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/clock/clock.hpp"
#include "core/schedule/settings.hpp"
#include "support/lock_place_changes.hpp"
#include "window_rig.hpp"

namespace velmora {
namespace {

using namespace window_rig;
using velmora_core::schedule::Settings;

const fs::path clips = VELMORA_CLIPS_DIR;

// The players' clocks read 10:00:00 as the test starts, far from midnight.
class TwoPlayers : public OwnX {
protected:
    double player_secs() const { return clock::now().secs + offset; }

    // A player of `data` playing red.mp4; `as_a_user`, also where the test
    // runs as root, a folder without write permission is read-only to it.
    std::unique_ptr<Player> start(const fs::path& data, const fs::path& errors,
                                  bool as_a_user = false) const {
        std::vector<std::string> args{VELMORA_PLAYER, (clips / "red.mp4").string()};
        if (as_a_user && ::geteuid() == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"});
        return std::make_unique<Player>(
            args,
            std::vector<std::string>{"VELMORA_DATA_DIR=" + data.string(), "GSETTINGS_BACKEND=memory",
                                     "NO_AT_BRIDGE=1", "VELMORA_CLOCK_OFFSET=" + std::to_string(offset)},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"}, errors);
    }

    // Written as a save writes; each player reads it within a second.
    static void write_inserts(const fs::path& data, std::vector<velmora_core::schedule::Insert> inserts) {
        auto settings = Settings::defaults();
        settings.inserts = std::move(inserts);
        std::ofstream(data / "written.tmp", std::ios::binary) << settings.to_json();
        fs::rename(data / "written.tmp", data / "settings.json");
    }

    static bool said(const fs::path& errors, const std::string& words) {
        return read_file(errors).find(words) != std::string::npos;
    }

    static std::string title(const std::string& window) {
        return shell("xdotool getwindowname " + window + " 2>/dev/null");
    }

    const double offset = 10 * 3600 - clock::now().secs;
};

// The player whose flock lies on the data folder's schedule.lock; 0 for none.
pid_t lock_holder(const fs::path& data) {
    struct stat file {};
    if (::stat((data / "schedule.lock").c_str(), &file) != 0)
        return 0;
    std::istringstream locks(read_file("/proc/locks"));
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, device_inode;
        pid_t pid = 0;
        fields >> number >> kind;
        if (kind == "->")
            continue;  // a waiter
        fields >> advisory >> mode >> pid >> device_inode;
        if (kind == "FLOCK" && (device_inode + " ").ends_with(inode))
            return pid;
    }
    return 0;
}

// Whether the process has ended, leaving it to be waited for.
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The first player holds the schedule; then the lock's place changes under it
// and a second player starts: one of the two runs the schedule and the other
// says so, and the insert set afterwards plays in one window only.
TEST_F(TwoPlayers, a_lock_replaced_under_its_holder_still_lets_one_player_fire) {
    int n = 0;
    for (const velmora::testing::LockPlaceChange& c : velmora::testing::lock_place_changes) {
        SCOPED_TRACE(c.what);
        const fs::path data = scratch / ("data-" + std::to_string(++n));
        fs::create_directory(data);
        write_inserts(data, {});
        fs::permissions(data, c.folder_at_start);
        const fs::path first_errors = scratch / ("first-" + std::to_string(n) + ".err");
        const fs::path second_errors = scratch / ("second-" + std::to_string(n) + ".err");
        const bool read_only = (c.folder_at_start & fs::perms::owner_write) == fs::perms::none;
        auto first = start(data, first_errors, read_only);
        const std::string first_window_id = first_window(first->pid(), 20s);
        ASSERT_FALSE(first_window_id.empty()) << seen(first_errors);
        c.change(data);
        auto second = start(data, second_errors, read_only);
        const std::string second_window_id = first_window(second->pid(), 20s);
        ASSERT_FALSE(second_window_id.empty()) << seen(second_errors);

        // The first one gives the schedule up to the second, or took the new
        // lock before the second started.
        const auto settled = [&] {
            return said(first_errors, "runs the schedule of " + data.string() + " now;") ||
                   said(second_errors, "another player runs the schedule of " + data.string());
        };
        for (auto until = Clock::now() + 20s; !settled() && Clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(settled()) << "both players run the schedule" << seen(first_errors)
                               << seen(second_errors);

        const double at = std::ceil(player_secs()) + 6;
        write_inserts(data, {{clips / "blue.mp4", static_cast<std::uint32_t>(at), true, false}});
        bool first_fired = false, second_fired = false;
        std::optional<std::string> firing;  // the window that fired, while it shows the insert
        while (player_secs() < at + 15) {
            const bool one = title(first_window_id) == "blue.mp4";
            const bool other = title(second_window_id) == "blue.mp4";
            first_fired = first_fired || one;
            second_fired = second_fired || other;
            if ((first_fired || second_fired) && !one && !other)
                break;  // the insert is over
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(first_fired || second_fired)
            << "nobody fired" << seen(first_errors) << seen(second_errors);
        EXPECT_FALSE(first_fired && second_fired) << "both fired";
    }
}

// The player that runs the schedule quits shortly before an insert, or while
// it plays; the other player takes the schedule over as it lets go. An insert
// due after the quit plays in the other window, one that was playing at the
// quit does not play again there, and the next one plays there.
TEST_F(TwoPlayers, a_quit_near_an_insert_leaves_it_played_once) {
    struct Case {
        const char* what;
        std::chrono::milliseconds quit;  // from the insert's time, or from its start on screen
    };
    const Case cases[] = {
        {"300 ms before the insert", -300ms},
        {"50 ms before the insert", -50ms},
        {"2 s after the insert began", 2000ms},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Before the insert, the quit has to reach the player in time; on a
        // loaded machine the keys may come late, so a try in which the holder
        // is not seen to let go before the insert's time judges nothing (it
        // may have fired the insert as it quit), and the next one sends the
        // keys earlier by the time they took, up to 0.4 s.
        bool judged = false;
        double early = 0.05;  // seconds
        for (int attempt = 0; attempt < 4 && !judged; ++attempt) {
            const fs::path data = scratch / ("data-" + std::to_string(++n));
            fs::create_directory(data);
            write_inserts(data, {});
            const fs::path holder_errors = scratch / ("holder-" + std::to_string(n) + ".err");
            const fs::path other_errors = scratch / ("other-" + std::to_string(n) + ".err");
            auto holder = start(data, holder_errors);
            const std::string holder_window = first_window(holder->pid(), 20s);
            ASSERT_FALSE(holder_window.empty()) << seen(holder_errors);
            auto other = start(data, other_errors);
            const std::string other_window = first_window(other->pid(), 20s);
            ASSERT_FALSE(other_window.empty()) << seen(other_errors);
            const auto waits = [&] { return said(other_errors, "another player runs the schedule"); };
            for (auto until = Clock::now() + 10s; !waits() && Clock::now() < until;)
                std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(waits()) << seen(other_errors);
            ASSERT_EQ(lock_holder(data), holder->pid());

            const double at = std::ceil(player_secs()) + 5;
            const double next = at + 12;
            write_inserts(data, {{clips / "blue.mp4", static_cast<std::uint32_t>(at), true, false},
                                 {clips / "count-25.mp4", static_cast<std::uint32_t>(next), true, false}});
            shell("xdotool windowfocus --sync " + holder_window);
            bool holder_showed = false, other_showed = false, other_showed_next = false;
            const auto look = [&] {
                holder_showed = holder_showed || title(holder_window) == "blue.mp4";
                const std::string shown = title(other_window);
                other_showed = other_showed || shown == "blue.mp4";
                other_showed_next = other_showed_next || shown == "count-25.mp4";
            };
            const double quit_secs = std::chrono::duration<double>(c.quit).count();
            if (c.quit < 0ms) {
                while (player_secs() < at + quit_secs - early)
                    std::this_thread::sleep_for(1ms);
                const double sent = player_secs();
                shell("xdotool key --delay 0 ctrl+q");
                // The holder has let go once the other player holds the lock,
                // or once its process has ended.
                std::optional<double> gone;
                while (!gone && player_secs() < at + 5) {
                    if (lock_holder(data) == other->pid() || ended(holder->pid()))
                        gone = player_secs();
                    std::this_thread::sleep_for(2ms);
                }
                if (!gone || *gone >= at) {
                    early = std::min((gone ? *gone - sent : 1.0) + 0.05, 0.4);
                    continue;  // the quit came too late to judge
                }
                while (player_secs() < at + 15 && !(other_showed && title(other_window) == "red.mp4"))
                    look();
                EXPECT_FALSE(holder_showed) << "the player that quit fired it";
                EXPECT_TRUE(other_showed) << "the insert was lost" << seen(other_errors);
            } else {
                while (player_secs() < at + 10 && !holder_showed)
                    look();
                ASSERT_TRUE(holder_showed) << seen(holder_errors);
                const auto began = Clock::now();
                while (Clock::now() < began + c.quit)
                    look();
                shell("xdotool key ctrl+q");
                while (player_secs() < next + 10 && !other_showed_next)
                    look();
                EXPECT_FALSE(other_showed) << "the insert played again";
                EXPECT_TRUE(other_showed_next)
                    << "the other player never fired the next insert" << seen(other_errors);
            }
            judged = true;
            EXPECT_EQ(holder->wait_exit(exit_limit), std::optional<int>(0));
        }
        EXPECT_TRUE(judged) << "the quitting player never let go of the schedule before the insert's time";
    }
}

}  // namespace
}  // namespace velmora
