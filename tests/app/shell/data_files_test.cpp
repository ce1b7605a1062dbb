// The data folder's files when something other than a regular file sits at
// their names: nothing waits on a FIFO or a device, nothing is written through
// a link, and a settings.json that could not be read is kept before it is
// replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/recent/recent.hpp"
#include "app/shell/settings_file.hpp"
#include "app/stats/stats.hpp"
#include "rig.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using velmora_core::schedule::Settings;

enum class Kind { Fifo, LinkToFifo, LinkToDevice, LinkToFile, Folder };

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            return "a FIFO";
        case Kind::LinkToFifo:
            return "a link to a FIFO";
        case Kind::LinkToDevice:
            return "a link to /dev/zero";
        case Kind::LinkToFile:
            return "a link to another file";
        case Kind::Folder:
            return "a folder";
    }
    return "?";
}

// Puts `kind` at `at`; what links point to lies in `outside`.
void plant(Kind kind, const fs::path& at, const fs::path& outside) {
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Kind::LinkToFifo:
            fs::create_symlink(outside / "fifo", at);
            break;
        case Kind::LinkToDevice:
            fs::create_symlink("/dev/zero", at);
            break;
        case Kind::LinkToFile:
            fs::create_symlink(outside / "victim", at);
            break;
        case Kind::Folder:
            fs::create_directory(at);
            break;
    }
}

// Runs `action` in a child process that a hang kills after five seconds; true
// when it ended by itself with status 0.
bool ends_in_time(const std::function<bool()>& action) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct File {
    const char* name;
    std::function<bool(const fs::path& data_dir)> use;  // true when it ended as a failed read or write should
};

const Settings kChanged = [] {
    Settings settings = Settings::defaults();
    settings.insert_muted = true;
    return settings;
}();

TEST(DataFiles, no_file_of_the_folder_waits_on_a_fifo_or_writes_through_a_link) {
    const File files[] = {
        {"settings.json",
         [](const fs::path& dir) {
             const auto loaded = settings_file::load(dir);
             return loaded.settings == Settings::defaults() &&
                    loaded.seen.read == settings_file::Read::Unreadable;
         }},
        {"recent.json", [](const fs::path& dir) { return recent::Recent::load(dir).entries().empty(); }},
        {"settings.json.tmp",
         [](const fs::path& dir) {
             settings_file::SettingsFile file(dir, {});
             (void)file.save(kChanged);
             return true;
         }},
        {"recent.json.tmp",
         [](const fs::path& dir) {
             recent::Recent recent;
             recent.remember("/v/a.mp4");
             (void)recent.save(dir);
             return true;
         }},
        {"stats.log",
         [](const fs::path& dir) {
             stats::write_line(dir / "stats.log", "line");
             return true;
         }},
    };
    for (const File& file : files) {
        for (Kind kind : {Kind::Fifo, Kind::LinkToFifo, Kind::LinkToDevice, Kind::LinkToFile, Kind::Folder}) {
            SCOPED_TRACE(std::string(file.name) + " as " + name_of(kind));
            TempDir scratch;
            const fs::path dir = scratch.path() / "data";
            const fs::path outside = scratch.path() / "outside";
            fs::create_directories(dir);
            fs::create_directories(outside);
            std::ofstream(outside / "victim") << "victim";
            ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
            plant(kind, dir / file.name, outside);

            EXPECT_TRUE(ends_in_time([&] { return file.use(dir); }));
            EXPECT_EQ(read_file(outside / "victim"), "victim");
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(outside / "fifo")));
            // A replaced file is a new regular file, whatever had the temporary's name.
            const std::string name = file.name;
            if (name.ends_with(".tmp") && kind != Kind::Folder) {
                const fs::path replaced = dir / name.substr(0, name.size() - 4);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced)));
            }
        }
    }
}

// Kept beside: the user's schedule may still be in a file the player could not
// read; the first save would otherwise replace it with the defaults.
TEST(DataFiles, a_settings_file_that_could_not_be_read_is_kept_beside_before_the_first_save) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;  // settings.json at the path, or nothing
        bool kept;
    } cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, true},
        {"a file over the size cap",
         [](const fs::path& at) {
             std::ofstream(at) << "{}";
             fs::resize_file(at, settings_file::SETTINGS_CAP + 1);
         },
         true},
        {"text that is not UTF-8", [](const fs::path& at) { std::ofstream(at) << "{\"x\": \"caf\xe9\"}"; },
         true},
        {"missing", [](const fs::path&) {}, false},
        {"read but invalid", [](const fs::path& at) { std::ofstream(at) << "{"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        const fs::path dir = scratch.path();
        c.make(dir / "settings.json");
        const auto before = fs::symlink_status(dir / "settings.json").type();
        const auto size =
            fs::is_regular_file(dir / "settings.json") ? fs::file_size(dir / "settings.json") : 0;
        testing::Rig rig({.data_dir = dir});

        ::testing::internal::CaptureStderr();
        rig.app->save_and_apply();
        const std::string said = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(settings_file::load(dir).settings, Settings::defaults());
        EXPECT_EQ(fs::exists(dir / "settings.json.unreadable"), c.kept);
        if (c.kept) {
            EXPECT_EQ(fs::symlink_status(dir / "settings.json.unreadable").type(), before);
            if (size != 0) {
                EXPECT_EQ(fs::file_size(dir / "settings.json.unreadable"), size);
            }
            EXPECT_NE(said.find("settings.json.unreadable"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

}  // namespace
}  // namespace velmora
