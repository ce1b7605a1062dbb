// The data folder's files when something other than a regular file sits at
// their names: nothing waits on a FIFO or a device, no temporary file is
// written through a link, a link to a regular file is read and written
// through, and what the user wrote is kept before anything replaces it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/recent/recent.hpp"
#include "app/shell/settings_file.hpp"
#include "app/stats/stats.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using velmora_core::schedule::Settings;

// What plant can put at a file's name. The three links differ in what lies behind them: an open
// that can block, a read that never reaches an end, and a regular file whose contents would show a
// write through the link.
enum class Kind { Fifo, LinkToFifo, LinkToDevice, LinkToFile, Folder };

// Names the case in the failure trace. The switch has no default, so a compiler that warns about
// unhandled enumerators can point here when Kind grows.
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
            // Reading /dev/zero never reaches an end of file, so code that reads until the end
            // would run until the alarm in ends_in_time.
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
    // A process blocked in open or read on a FIFO cannot check its own deadline, so the action
    // runs in a child where SIGALRM, left at its default, ends it. Test assertions made in the
    // child would not reach the parent: only the exit status and what is on disk come back. _exit
    // skips the exit handlers and stdio buffers inherited from the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by the alarm fails WIFEXITED, and an action that returned false exits with 1,
    // so both count as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file of the data folder and the code that uses it. `use` runs in the forked child, so objects
// it changes are lost to the parent and its verdict must be in the returned bool.
struct File {
    const char* name;
    std::function<bool(const fs::path& data_dir)> use;  // true when it ended as a failed read or write should
};

const Settings kChanged = [] {
    Settings settings = Settings::defaults();
    settings.insert_muted = true;
    return settings;
}();

// Crosses five names with five kinds, 25 cases, each in a fresh folder. The first two names are
// read; the other three are written, and there the disk afterwards is the real check, not the
// result of the write.
TEST(DataFiles, no_file_of_the_folder_waits_on_a_fifo_nor_writes_through_a_link_at_its_temporary_name) {
    const File files[] = {
        {"settings.json",
         [](const fs::path& dir) {
             // Equal settings alone would not tell a failed read from a document that happens to
             // hold the defaults, so the recorded read state is checked too.
             const auto loaded = settings_file::load(dir);
             // A link to a file is read through: "victim" is no settings document.
             return loaded.settings == Settings::defaults() && loaded.seen.read != settings_file::Read::Read;
         }},
        {"recent.json", [](const fs::path& dir) { return recent::Recent::load(dir).entries().empty(); }},
        {"settings.json.tmp",
         [](const fs::path& dir) {
             // Only the temporary name is occupied here and settings.json itself is missing. The
             // result is dropped because a folder at that name may make the save fail; the case
             // asks only that it ends, and the parent looks at the disk.
             settings_file::SettingsFile file(dir, {});
             (void)file.save(kChanged);
             return true;
         }},
        {"recent.json.tmp",
         [](const fs::path& dir) {
             recent::Recent recent;
             // One entry gives the save something to write; the list is built here and not loaded,
             // so the planted temporary name is met only by the save.
             recent.remember("/v/a.mp4");
             (void)recent.save(dir);
             return true;
         }},
        {"stats.log",
         [](const fs::path& dir) {
             // Here the planted name is the log itself and not a temporary one. With a link to
             // "victim", the check below means that the line must not be appended through the
             // link.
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
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the child starts.
            std::ofstream(outside / "victim") << "victim";
            // Made for every kind, though only one links to it, so that the check after the action
            // can run unconditionally.
            ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
            plant(kind, dir / file.name, outside);

            EXPECT_TRUE(ends_in_time([&] { return file.use(dir); }));
            EXPECT_EQ(read_file(outside / "victim"), "victim");
            // symlink_status does not follow links, so this sees the FIFO itself and fails if a
            // writer removed it or put something else in its place.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(outside / "fifo")));
            // A replaced file is a new regular file, whatever had the temporary's name.
            const std::string name = file.name;
            // A folder at the temporary name may keep the save from landing, so no replaced file
            // is demanded there. For the others, dropping the four characters of ".tmp" turns
            // "settings.json.tmp" into "settings.json".
            if (name.ends_with(".tmp") && kind != Kind::Folder) {
                const fs::path replaced = dir / name.substr(0, name.size() - 4);
                // Following links would let a planted link pass if it had been renamed into place
                // with its target a regular file; symlink_status tells the two apart.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced)));
            }
        }
    }
}

// Settings that stand for what the user wrote: three inserts.
const Settings kThree = [] {
    Settings settings = Settings::defaults();
    // The hours become seconds: 28800, 43200 and 64800.
    for (std::uint32_t hour : {8u, 12u, 18u})
        settings.inserts.push_back({"", hour * 3600, true, true});
    settings.check_updates = false;
    return settings;
}();
// The same text with one stray comma, as a hand edit leaves it.
const std::string kTypo = kThree.to_json().insert(kThree.to_json().rfind('\n'), ",");
// What load returns when settings.json is missing, unlike Settings::defaults(), which it returns
// for a file it cannot use. It is also what the first save writes in each row below.
const Settings kFirst = Settings::first_run();
const std::string& kLongName = testing::name_without_room();
// Copied from a constant defined earlier in this file, so that one is initialised first; moving
// this line above kChanged would break that. It must differ from kFirst, or the disk could not
// show which of the two saves landed.
const Settings kSecond = kChanged;

// The name a test gives each text it writes; anything else by its size.
std::string settings_label(const std::string& text) {
    // Texts are compared whole, so a saved file gets its label only when it matches to_json byte
    // for byte. Anything else shows as its size, for example "16777217 bytes", which also keeps a
    // huge file out of the failure message.
    const std::pair<std::string, const char*> known[] = {
        {kThree.to_json(), "three"},        {kTypo, "typo"},
        {kFirst.to_json(), "first"},        {kSecond.to_json(), "second"},
        {"{\"x\": \"caf\xe9\"}", "latin1"}, {"earlier", "earlier"},
    };
    for (const auto& [known_text, name] : known) {
        if (text == known_text)
            return name;
    }
    return std::to_string(text.size()) + " bytes";
}

// settings.json as the user may have left it, through start-up and two saves
// (what the settings window does after each change): what is read, what each
// save leaves on disk, and what the next start finds. Nothing the user wrote is
// replaced before it is kept beside under a name of its own, a link is written
// through, and a save that fails leaves everything as it was and says so.
TEST(DataFiles, settings_json_through_start_and_two_saves_keeps_what_the_user_wrote) {
    using settings_file::Saved;
    const auto three = [](const fs::path& at) { std::ofstream(at) << kThree.to_json(); };
    const auto typo = [](const fs::path& at) { std::ofstream(at) << kTypo; };
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a quotation mark follows it, so the
    // text is not valid UTF-8.
    const auto latin1 = [](const fs::path& at) { std::ofstream(at) << "{\"x\": \"caf\xe9\"}"; };
    // Rows are filled by position, so the order of the fields matters. The disk strings list both
    // folders, entries separated by "; ": "path = label" for a file and "path -> target" for a
    // link, with the target as stored.
    const struct {
        const char* what;
        std::function<void(const fs::path& data, const fs::path& outside)> make;
        // A null entry becomes an empty function, which is tested before the call.
        std::function<void(const fs::path& data)> while_running;  // after start, before the first save
        Settings loaded;
        std::string at_start, after_first, after_second;  // the disk
        Saved first, second;
        const char* first_says;  // part of standard error; empty: nothing
        const char* second_says;
        // Loaded afresh after both saves: the second settings where that save landed, otherwise
        // the same as at the first start.
        Settings next_start;
    } rows[] = {
        {"missing", [](auto&, auto&) {}, nullptr, kFirst, "", "data/settings.json = first",
         "data/settings.json = second", Saved::Written, Saved::Written, "", "", kSecond},
        {"a typo", [&](auto& data, auto&) { typo(data / "settings.json"); }, nullptr, Settings::defaults(),
         "data/settings.json = typo", "data/settings.json = first; data/settings.json.invalid = typo",
         "data/settings.json = second; data/settings.json.invalid = typo", Saved::Written, Saved::Written,
         "kept as", "", kSecond},
        {"a typo written while the player runs", [&](auto& data, auto&) { three(data / "settings.json"); },
         [&](auto& data) { typo(data / "settings.json"); }, kThree, "data/settings.json = three",
         "data/settings.json = first; data/settings.json.invalid = typo",
         "data/settings.json = second; data/settings.json.invalid = typo", Saved::Written, Saved::Written,
         "kept as", "", kSecond},
        {"not UTF-8", [&](auto& data, auto&) { latin1(data / "settings.json"); }, nullptr,
         Settings::defaults(), "data/settings.json = latin1",
         "data/settings.json = first; data/settings.json.unreadable = latin1",
         "data/settings.json = second; data/settings.json.unreadable = latin1", Saved::Written,
         Saved::Written, "kept as", "", kSecond},
        {"over the size cap",
         [](auto& data, auto&) {
             // The file must exist before it can be resized. Growing it to one byte past the cap
             // of 16777216 gives the 16777217 bytes expected below, the smallest size that is
             // refused.
             std::ofstream(data / "settings.json") << "{}";
             fs::resize_file(data / "settings.json", settings_file::SETTINGS_CAP + 1);
         },
         nullptr, Settings::defaults(), "data/settings.json = 16777217 bytes",
         "data/settings.json = first; data/settings.json.unreadable = 16777217 bytes",
         "data/settings.json = second; data/settings.json.unreadable = 16777217 bytes", Saved::Written,
         Saved::Written, "kept as", "", kSecond},
        {"a folder", [](auto& data, auto&) { fs::create_directory(data / "settings.json"); }, nullptr,
         Settings::defaults(), "data/settings.json = folder",
         "data/settings.json = first; data/settings.json.unreadable = folder",
         "data/settings.json = second; data/settings.json.unreadable = folder", Saved::Written,
         Saved::Written, "kept as", "", kSecond},
        {"a link to a valid file",
         [&](auto& data, auto& outside) {
             three(outside / "settings.json");
             // A relative target is resolved from the link's own folder, so it needs
             // "../outside/". The save has to leave this link in place and change the file behind
             // it.
             fs::create_symlink("../outside/settings.json", data / "settings.json");
         },
         nullptr, kThree, "data/settings.json -> ../outside/settings.json; outside/settings.json = three",
         "data/settings.json -> ../outside/settings.json; outside/settings.json = first",
         "data/settings.json -> ../outside/settings.json; outside/settings.json = second", Saved::Written,
         Saved::Written, "", "", kSecond},
        {"a link to a link to a typo",
         [&](auto& data, auto& outside) {
             // The chain is data/settings.json, outside/link.json, outside/settings.json. The new
             // text must land at its far end with both links intact, while the kept copy goes
             // beside the first link, in the data folder, and not beside the file that held the
             // typo.
             typo(outside / "settings.json");
             fs::create_symlink("settings.json", outside / "link.json");
             fs::create_symlink("../outside/link.json", data / "settings.json");
         },
         nullptr, Settings::defaults(),
         "data/settings.json -> ../outside/link.json; outside/link.json -> settings.json; "
         "outside/settings.json = typo",
         "data/settings.json -> ../outside/link.json; data/settings.json.invalid = typo; "
         "outside/link.json -> settings.json; outside/settings.json = first",
         "data/settings.json -> ../outside/link.json; data/settings.json.invalid = typo; "
         "outside/link.json -> settings.json; outside/settings.json = second",
         Saved::Written, Saved::Written, "kept as", "", kSecond},
        {"a link to a FIFO",
         [](auto& data, auto& outside) {
             // There is no regular file to write through here, so the link itself is moved aside
             // and a regular file takes its name. The moved link stays in the same folder, so its
             // relative target still leads to the FIFO.
             ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
             fs::create_symlink("../outside/fifo", data / "settings.json");
         },
         nullptr, Settings::defaults(), "data/settings.json -> ../outside/fifo; outside/fifo = fifo",
         "data/settings.json = first; data/settings.json.unreadable -> ../outside/fifo; outside/fifo = fifo",
         "data/settings.json = second; data/settings.json.unreadable -> ../outside/fifo; outside/fifo = fifo",
         Saved::Written, Saved::Written, "kept as", "", kSecond},
        {"a link to a file whose name leaves no room for a temporary file's",
         [&](auto& data, auto& outside) {
             // The link's target has the long name, and the expected listing is the same at all
             // three moments: a failed save may leave neither a changed target nor a stray
             // temporary file.
             three(outside / kLongName);
             fs::create_symlink("../outside/" + kLongName, data / "settings.json");
         },
         nullptr, kThree,
         "data/settings.json -> ../outside/" + kLongName + "; outside/" + kLongName + " = three",
         "data/settings.json -> ../outside/" + kLongName + "; outside/" + kLongName + " = three",
         "data/settings.json -> ../outside/" + kLongName + "; outside/" + kLongName + " = three",
         Saved::Failed, Saved::Failed, "not saved", "not saved", kThree},
        {"a second failure after a first",
         [&](auto& data, auto&) {
             // The usual name for the kept file is already taken, so the new one must get the
             // suffix ".1" and the earlier text must survive.
             std::ofstream(data / "settings.json.unreadable") << "earlier";
             latin1(data / "settings.json");
         },
         nullptr, Settings::defaults(),
         "data/settings.json = latin1; data/settings.json.unreadable = earlier",
         "data/settings.json = first; data/settings.json.unreadable = earlier; "
         "data/settings.json.unreadable.1 = latin1",
         "data/settings.json = second; data/settings.json.unreadable = earlier; "
         "data/settings.json.unreadable.1 = latin1",
         Saved::Written, Saved::Written, "kept as", "", kSecond},
        {"an invalid file through a link into a folder no one can write",
         [&](auto& data, auto&) { fs::create_symlink("/proc/version", data / "settings.json"); }, nullptr,
         Settings::defaults(), "data/settings.json -> /proc/version", "data/settings.json -> /proc/version",
         "data/settings.json -> /proc/version", Saved::Failed, Saved::Failed, "not saved", "not saved",
         Settings::defaults()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const testing::DataFolderScratch scratch;
        const fs::path& data = scratch.data;
        row.make(data, scratch.outside);
        // Reads the folders anew at each call, so the same lambda serves start-up and both saves.
        const auto disk = [&] { return scratch.disk(settings_label); };

        const auto loaded = settings_file::load(data);
        EXPECT_EQ(loaded.settings, row.loaded);
        EXPECT_EQ(disk(), row.at_start) << "start-up writes nothing";
        // The saver starts from what load saw. In the row that changes the file while the player
        // runs, the disk then differs from that, and the first save must still notice the typo and
        // keep it.
        settings_file::SettingsFile file(data, loaded.seen);
        if (row.while_running)
            row.while_running(data);

        // Holds references into the row and the constants, which outlive the loop over the steps.
        struct Step {
            const Settings& settings;
            const std::string& after;
            Saved saved;
            const char* says;
        };
        // Both saves go through the same object, as in one run of the player. After a typo, the
        // first save reports the kept file and the second must be silent, since it replaces only
        // what the first wrote.
        for (const Step& step : {Step{kFirst, row.after_first, row.first, row.first_says},
                                 Step{kSecond, row.after_second, row.second, row.second_says}}) {
            ::testing::internal::CaptureStderr();
            const auto result = file.save(step.settings);
            // Capturing ends before the assertions: a fatal one returns from the test, and
            // standard error would otherwise stay redirected.
            const std::string said = ::testing::internal::GetCapturedStderr();
            // A failed save is also a Saved value, Saved::Failed, so the other alternative is
            // wrong in every row. Stopping here keeps std::get from throwing.
            ASSERT_TRUE(std::holds_alternative<Saved>(result));
            EXPECT_EQ(std::get<Saved>(result), step.saved);
            EXPECT_EQ(disk(), step.after);
            // Searching for an empty text succeeds in any output, so silence needs its own exact
            // comparison.
            if (*step.says == '\0') {
                EXPECT_EQ(said, "");
            } else {
                EXPECT_NE(said.find(step.says), std::string::npos) << said;
            }
        }
        EXPECT_EQ(settings_file::load(data).settings, row.next_start) << "the next start";
    }
}

// settings.json or recent.json left in the user's own data folder by a run as
// root with umask 077: the user can neither read, link nor copy it, but the
// folder is theirs, so the file itself is moved aside and the save lands.
TEST(DataFiles, a_file_the_user_cannot_read_is_kept_beside_and_the_save_lands) {
    // Only root can give the folder to another user and leave a root-owned file in it, so other
    // users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a file the saving user cannot read";
    constexpr uid_t kUser = 65534;
    // `save` and `found` both run in the child after it has given up root, so reading back is also
    // done with the user's rights.
    const struct {
        const char* name;
        std::function<bool(const fs::path& data)> save;   // true when saved
        std::function<bool(const fs::path& data)> found;  // what the next start finds is what was saved
        const char* kept;
    } rows[] = {
        {"settings.json",
         [](const fs::path& data) {
             settings_file::SettingsFile file(data, settings_file::load(data).seen);
             const auto saved = file.save(kThree);
             return std::holds_alternative<settings_file::Saved>(saved) &&
                    std::get<settings_file::Saved>(saved) == settings_file::Saved::Written;
         },
         [](const fs::path& data) { return settings_file::load(data).settings == kThree; },
         "settings.json.unreadable"},
        {"recent.json",
         [](const fs::path& data) {
             // The unreadable list loads as empty, so after the save exactly the one remembered
             // path must be found.
             recent::Recent recent = recent::Recent::load(data);
             recent.remember("/v/a.mp4");
             return recent.save(data).has_value();
         },
         [](const fs::path& data) {
             return recent::Recent::load(data).entries() == std::vector<fs::path>{"/v/a.mp4"};
         },
         "recent.json.unreadable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::DataFolderScratch scratch;
        const fs::path& data = scratch.data;
        // The user needs search permission on the parent folder to reach the data folder inside
        // it.
        ASSERT_EQ(::chmod(scratch.scratch.path().c_str(), 0755), 0);
        // Renaming an entry takes write permission on its folder, not on the file. Owning the
        // folder is therefore what lets the user move root's file aside.
        ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
        std::ofstream(data / row.name) << "root's";
        // Set explicitly, so the case does not depend on the umask the test runs under.
        ASSERT_EQ(::chmod((data / row.name).c_str(), 0600), 0);

        ::testing::internal::CaptureStderr();
        // The child is forked, so the parent remains root for the checks below and for the next
        // row. It inherits the redirected standard error, so its messages end up in `said`.
        const bool saved = ends_in_time([&] {
            const gid_t user_group = kUser;
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. Setting the real, effective and saved ids together leaves no way back to
            // root.
            if (::setgroups(1, &user_group) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                ::setresuid(kUser, kUser, kUser) != 0)
                return false;
            return row.save(data) && row.found(data);
        });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(saved) << said;
        EXPECT_NE(said.find(std::string("kept as ") + (data / row.kept).c_str()), std::string::npos) << said;

        struct stat kept {};
        ASSERT_EQ(::stat((data / row.kept).c_str(), &kept), 0);
        EXPECT_EQ(read_file(data / row.kept), "root's");
        // Root as owner shows that the file was moved and not copied: a copy made by the user
        // would belong to the user.
        EXPECT_EQ(kept.st_uid, 0u);
        struct stat now {};
        ASSERT_EQ(::stat((data / row.name).c_str(), &now), 0);
        // The file now at the original name was created by the user, not written into root's file.
        EXPECT_EQ(now.st_uid, kUser);
        // The mask drops the file type bits that st_mode also carries, leaving only the
        // permissions.
        EXPECT_EQ(now.st_mode & 0777, 0600u) << "the replaced file's permissions";
    }
}

}  // namespace
}  // namespace velmora
