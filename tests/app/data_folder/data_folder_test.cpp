#include "app/data_folder/data_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace data_folder = velmora::data_folder;
using velmora::testing::TempDir;
const auto read = velmora::testing::read_file;

void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The names in `folder`, in order, joined by spaces.
std::string names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// A scratch folder that cannot be made stops the test, which would otherwise
// work in whatever folder it runs in. Not even root can make a folder in /proc.
TEST(TempDir, a_scratch_folder_that_cannot_be_made_stops_the_test) {
    const char* was = std::getenv("TMPDIR");
    const std::optional<std::string> before = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TMPDIR", "/proc", 1);
    EXPECT_THROW(TempDir{}, std::system_error);
    if (before)
        ::setenv("TMPDIR", before->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(DataFolder, read_capped_refuses_files_beyond_the_cap) {
    TempDir dir;
    write(dir.path() / "eight", "12345678");
    fs::create_directory(dir.path() / "folder");
    const struct {
        const char* name;
        std::size_t cap;
        std::optional<std::string> text;
        std::errc error;
    } cases[] = {
        {"eight", 8, "12345678", {}},
        {"eight", 100, "12345678", {}},
        {"eight", 7, std::nullopt, std::errc::file_too_large},
        {"absent", 8, std::nullopt, std::errc::no_such_file_or_directory},
        {"folder", 8, std::nullopt, std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        const auto got = data_folder::read_capped(dir.path() / c.name, c.cap);
        if (c.text) {
            ASSERT_TRUE(got.has_value()) << c.name << " " << c.cap;
            EXPECT_EQ(*got, *c.text);
        } else {
            ASSERT_FALSE(got.has_value()) << c.name << " " << c.cap;
            EXPECT_EQ(got.error(), std::make_error_code(c.error)) << c.name;
        }
    }
}

TEST(DataFolder, replace_makes_the_folder_and_leaves_only_the_new_file) {
    TempDir dir;
    const fs::path folder = dir.path() / "a" / "b";
    ASSERT_TRUE(data_folder::replace(folder, "settings.json", "first").has_value());
    ASSERT_TRUE(data_folder::replace(folder, "settings.json", "second").has_value());
    EXPECT_EQ(read(folder / "settings.json"), "second");
    EXPECT_EQ(names_in(folder), "settings.json");
}

// A full disk: the write fails part-way. The old file stays whole and no
// empty or partial temporary is left behind.
TEST(DataFolder, a_write_that_fails_for_want_of_space_removes_its_temporary) {
    TempDir dir;
    write(dir.path() / "recent.json", "[\"old\"]");
    const std::string text(64 * 1024, 'x');

    // The file-size limit makes write() fail with EFBIG, as ENOSPC would.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto replaced = data_folder::replace(dir.path(), "recent.json", text);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(read(dir.path() / "recent.json"), "[\"old\"]");
    EXPECT_EQ(names_in(dir.path()), "recent.json");
}

// A 0600 file made 0644 by a save could be read by every user of the machine:
// the new file takes the permissions of the one it replaces, through links too.
TEST(DataFolder, a_save_keeps_the_replaced_files_permissions) {
    const struct {
        const char* what;
        std::optional<mode_t> old_mode;  // none: no file yet
        bool through_link;
        mode_t umask;
        mode_t new_mode;
    } cases[] = {
        {"private", 0600, false, 022, 0600},
        {"group-readable", 0640, false, 022, 0640},
        {"wider than the umask", 0664, false, 077, 0664},
        {"a link to a private file", 0600, true, 022, 0600},
        {"new", std::nullopt, false, 022, 0644},
        {"new under a strict umask", std::nullopt, false, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir.path() / (c.through_link ? "dotfile" : "settings.json");
        if (c.old_mode) {
            write(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), *c.old_mode), 0);
        }
        if (c.through_link)
            fs::create_symlink("dotfile", dir.path() / "settings.json");
        const mode_t was = ::umask(c.umask);
        const auto replaced = data_folder::replace(dir.path(), "settings.json", "new");
        ::umask(was);
        ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.new_mode) << std::oct << (info.st_mode & 0777);
        EXPECT_EQ(read(file), "new");
        EXPECT_EQ(fs::is_symlink(dir.path() / "settings.json"), c.through_link);
    }
}

// Two players saving one file at once (two windows, or a second start): each
// save writes a temporary file of its own, so neither renames the other's
// half-written one into place. A reader meanwhile finds one whole text or the
// other, never an empty file, and every save succeeds.
TEST(DataFolder, two_processes_saving_one_file_never_leave_it_empty_or_mixed) {
    TempDir dir;
    const std::string texts[] = {"[\"" + std::string(6000, 'a') + "\"]", "[\"b\"]"};
    ASSERT_TRUE(data_folder::replace(dir.path(), "recent.json", texts[0]).has_value());
    constexpr int kSaves = 150;
    std::atomic<int> writing{2};
    std::atomic<int> failed{0};
    const auto save = [&](const std::string& text) {
        for (int i = 0; i < kSaves; ++i) {
            if (!data_folder::replace(dir.path(), "recent.json", text))
                ++failed;
        }
        --writing;
    };
    int reads = 0;
    int wrong = 0;
    {
        std::jthread first(save, texts[0]);
        std::jthread second(save, texts[1]);
        while (writing > 0) {
            const auto got = data_folder::read_capped(dir.path() / "recent.json", 1 << 20);
            ++reads;
            if (!got || (*got != texts[0] && *got != texts[1]))
                ++wrong;
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(dir.path()), "recent.json");
}

// A save that crashed leaves its temporary file behind; the next save clears
// such leftovers of the file it replaces once they are an hour old (a live
// save's is younger), and nothing else: no link, FIFO or other name.
TEST(DataFolder, a_save_clears_old_leftovers_of_crashed_saves_of_its_file_only) {
    enum class Is { File, Link, Fifo };
    const struct {
        const char* name;
        Is is;
        bool old;
        bool cleared;
    } cases[] = {
        {"settings.json.tmp-Ab3dE9", Is::File, true, true},
        {"settings.json.tmp", Is::File, true, true},
        {"settings.json.tmp-Ab3dE8", Is::File, false, false},
        {"settings.json.tmp-Ab3dE7", Is::Link, true, false},
        {"settings.json.tmp-Ab3dE6", Is::Fifo, true, false},
        {"settings.json.tmp-Ab3dE", Is::File, true, false},
        {"settings.json.tmp-Ab3dE95", Is::File, true, false},
        {"settings.json.tmp-Ab3d.9", Is::File, true, false},
        {"settings.json.tmp.Ab3dE9", Is::File, true, false},
        {"recent.json.tmp-Ab3dE9", Is::File, true, false},
        {"my.settings.json.tmp-Ab3dE9", Is::File, true, false},
    };
    TempDir dir;
    write(dir.path() / "victim", "victim");
    const std::time_t hours_ago = std::time(nullptr) - 2 * 3600;
    for (const auto& c : cases) {
        const fs::path at = dir.path() / c.name;
        if (c.is == Is::File)
            write(at, "leftover");
        else if (c.is == Is::Link)
            fs::create_symlink("victim", at);
        else
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        const timespec times[] = {{hours_ago, 0}, {hours_ago, 0}};
        if (c.old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    ASSERT_TRUE(data_folder::replace(dir.path(), "settings.json", "new").has_value());
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.name)), !c.cleared) << c.name;
    EXPECT_EQ(read(dir.path() / "victim"), "victim");
    EXPECT_EQ(read(dir.path() / "settings.json"), "new");
}

}  // namespace
