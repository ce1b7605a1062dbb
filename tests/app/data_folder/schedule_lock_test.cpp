// The lock that lets one player per data folder run the schedule: one place
// per folder, however it is spelt and whatever the environment, taken again by
// a waiting player once its holder is gone.
#include "app/data_folder/schedule_lock.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/lock_place_changes.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::data_folder::Schedule;
using velmora::data_folder::ScheduleLock;
using velmora::testing::TempDir;

// Takes away the power of a process run as root to write into any folder, so
// that a folder without write permission is read-only to it as to a user.
void write_as_a_user() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
    (void)::syscall(SYS_capset, &header, data);
}

// A player in a process of its own: it takes the lock, says whether it runs
// the schedule, and holds on, doing what it is told (check, let go) until told
// to end; it ends without running a destructor, as the player does.
class OtherPlayer {
public:
    explicit OtherPlayer(const fs::path& folder) {
        if (::pipe(said_) != 0 || ::pipe(go_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            write_as_a_user();
            ScheduleLock lock(folder);
            auto say = [&](Schedule schedule) {
                const char runs = schedule == Schedule::Runs ? 'R' : 'E';
                (void)!::write(said_[1], &runs, 1);
            };
            say(lock.try_take());
            for (char go = 0; ::read(go_[0], &go, 1) == 1 && go != 'x';) {
                if (go == 'c')
                    say(lock.check());
                if (go == 'l') {
                    lock.let_go();
                    say(Schedule::Elsewhere);  // done
                }
            }
            std::_Exit(0);
        }
    }
    ~OtherPlayer() { end(); }
    OtherPlayer(const OtherPlayer&) = delete;
    OtherPlayer& operator=(const OtherPlayer&) = delete;

    std::optional<Schedule> answer() {
        char runs = 0;
        if (pid_ <= 0 || ::read(said_[0], &runs, 1) != 1)
            return std::nullopt;
        return runs == 'R' ? Schedule::Runs : Schedule::Elsewhere;
    }
    // The once-a-second look of a running player.
    std::optional<Schedule> check() {
        (void)!::write(go_[1], "c", 1);
        return answer();
    }
    void let_go() {
        (void)!::write(go_[1], "l", 1);
        (void)answer();
    }
    void end() {
        if (pid_ <= 0)
            return;
        (void)!::write(go_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int said_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Two players of one folder, the first started before the folder exists: the
// folder is made for the lock, the second player waits, also when it names the
// folder another way, and it takes the schedule once the first one has ended.
TEST(ScheduleLock, one_player_per_folder_runs_the_schedule_and_another_takes_it_when_it_ends) {
    TempDir dir;
    const fs::path folder = dir.path() / "home/.local/share/Velmora";
    OtherPlayer first(folder);
    ASSERT_EQ(first.answer(), Schedule::Runs);
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder is made with its parents";
    EXPECT_EQ(fs::status(folder / "schedule.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "no other user can open the lock";

    fs::create_directory_symlink(folder, dir.path() / "dotfiles");
    ScheduleLock linked(dir.path() / "dotfiles");
    ScheduleLock spelt(dir.path() / "home/./.local//share/Velmora/");
    EXPECT_EQ(linked.try_take(), Schedule::Elsewhere);
    EXPECT_EQ(spelt.try_take(), Schedule::Elsewhere);
    EXPECT_EQ(linked.try_take(), Schedule::Elsewhere) << "asked again, the first one still runs it";

    first.end();
    EXPECT_EQ(linked.try_take(), Schedule::Runs) << "the lock ends with the process that held it";
    EXPECT_EQ(linked.try_take(), Schedule::Runs) << "and stays with the one that took it";
    EXPECT_EQ(spelt.try_take(), Schedule::Elsewhere);
}

// Whatever lies at the lock file's name, the lock is never taken through a
// link or on a FIFO, and the players of the folder still contend for one lock.
TEST(ScheduleLock, a_link_or_a_fifo_at_the_lock_file_is_not_used_and_one_player_still_runs) {
    struct Case {
        const char* what;
        void (*lay_out)(const fs::path& folder, const fs::path& outside);
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const fs::path& folder, const fs::path& outside) {
             fs::create_symlink(outside / "target", folder / "schedule.lock");
         }},
        {"a FIFO", [](const fs::path& folder,
                      const fs::path&) { ASSERT_EQ(::mkfifo((folder / "schedule.lock").c_str(), 0600), 0); }},
        {"a folder",
         [](const fs::path& folder, const fs::path&) { fs::create_directory(folder / "schedule.lock"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.path() / "data";
        fs::create_directory(folder);
        c.lay_out(folder, dir.path());
        ScheduleLock first(folder);
        ScheduleLock second(folder);
        EXPECT_EQ(first.try_take(), Schedule::Runs);
        EXPECT_EQ(second.try_take(), Schedule::Elsewhere);
        EXPECT_FALSE(fs::exists(dir.path() / "target")) << "nothing is made through the link";
    }
}

// The place of the lock changes under the player that holds it: it holds a
// lock nobody else contends for. A player started since takes the new lock,
// and the holder, at its next look, gives the schedule up; or the holder looks
// first and takes the new lock itself. Either way one player runs the
// schedule, and one waiting takes it at once when that one lets go.
TEST(ScheduleLock, a_holder_whose_lock_is_no_longer_the_folders_contends_again) {
    for (const velmora::testing::LockPlaceChange& c : velmora::testing::lock_place_changes) {
        for (const bool started_first : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (started_first ? ", a player started before the holder looks"
                                                              : ", the holder looking first"));
            TempDir dir;
            const fs::path folder = dir.path() / "data";
            fs::create_directory(folder);
            fs::permissions(folder, c.folder_at_start);
            OtherPlayer holder(folder);
            ASSERT_EQ(holder.answer(), Schedule::Runs);
            ASSERT_EQ(fs::exists(folder / "schedule.lock"),
                      (c.folder_at_start & fs::perms::owner_write) != fs::perms::none)
                << "a read-only folder is locked itself";
            c.change(folder);

            ScheduleLock later(folder);
            if (started_first) {
                EXPECT_EQ(later.try_take(), Schedule::Runs);
                EXPECT_EQ(holder.check(), Schedule::Elsewhere) << "the holder gives the schedule up";
                EXPECT_EQ(later.check(), Schedule::Runs);
                EXPECT_EQ(ScheduleLock(folder).try_take(), Schedule::Elsewhere);
                later.let_go();
                EXPECT_EQ(holder.check(), Schedule::Runs) << "and takes it when the other lets go";
            } else {
                EXPECT_EQ(holder.check(), Schedule::Runs);
                EXPECT_EQ(later.try_take(), Schedule::Elsewhere) << "the holder took the new lock";
                holder.let_go();
                EXPECT_EQ(later.try_take(), Schedule::Runs) << "a quitting holder lets go at once";
            }
        }
    }
}

}  // namespace
