// The lock that lets one player per data folder run the schedule: one place
// per folder, however it is spelt and whatever the environment, taken again by
// a waiting player once its holder is gone.
#include "app/data_folder/schedule_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::data_folder::Schedule;
using velmora::data_folder::ScheduleLock;
using velmora::testing::TempDir;

// A player in a process of its own: it takes the lock, says whether it runs
// the schedule, and holds on until told to end; it ends without running a
// destructor, as the player does.
class OtherPlayer {
public:
    explicit OtherPlayer(const fs::path& folder) {
        if (::pipe(said_) != 0 || ::pipe(go_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ScheduleLock lock(folder);
            const char runs = lock.try_take() == Schedule::Runs ? 'R' : 'E';
            (void)!::write(said_[1], &runs, 1);
            char go = 0;
            (void)!::read(go_[0], &go, 1);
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

}  // namespace
