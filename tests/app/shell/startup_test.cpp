// Start-up: the command line, the data folder, the statistics switch, the
// settings read at start, the icon and the window description.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/settings_file.hpp"
#include "app/shell/startup.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora_core::schedule::Settings;

// The first argument is the program's own name and yields no path, so {"velmora"} alone gives an
// empty list. The rest are joined to the current folder as text: "./d//e/./f.mov" loses its "."
// parts and doubled slash and becomes "/home/u/d/e/f.mov". A skipped argument doesn't end the
// list: "b.mp4" after "-x" still counts.
TEST(CommandLine, paths_are_made_absolute_by_text_and_options_are_skipped) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<fs::path> paths;
    } cases[] = {
        {{"velmora", "a.mp4", "-x", "b.mp4"}, {"/home/u/a.mp4", "/home/u/b.mp4"}},
        {{"velmora", "-"}, {}},
        {{"velmora"}, {}},
        {{"velmora", ""}, {""}},  // kept as given
        {{"velmora", "./d//e/./f.mov"}, {"/home/u/d/e/f.mov"}},
        {{"velmora", "../x/../y.mp4"}, {"/home/u/../x/../y.mp4"}},  // ".." is not resolved
        {{"velmora", "dir/"}, {"/home/u/dir/"}},
        {{"velmora", "/abs//clip.mp4"}, {"/abs/clip.mp4"}},
        {{"velmora", "/./"}, {"/"}},                                  // the root keeps its one slash
        {{"velmora", "\xff\xfe.mp4", "ok.mp4"}, {"/home/u/ok.mp4"}},  // not UTF-8: skipped
    };
    for (const auto& c : cases) {
        // The row with the program name alone has no args[1], so the failure message must check
        // the size before naming the argument.
        EXPECT_EQ(startup::command_line(c.args, "/home/u"), c.paths) << (c.args.size() > 1 ? c.args[1] : "");
    }
    // Without a current folder a relative argument is kept as given.
    std::vector<std::string_view> args{"velmora", "a.mp4"};
    EXPECT_EQ(startup::command_line(args, ""), std::vector<fs::path>{"a.mp4"});
}

// The first usable value wins: the data folder's own variable, taken as it stands, then the XDG
// folder, the home folder and last the temporary one, each of these with "Velmora" below it. An
// empty value counts as unset, and a relative XDG path is passed over in favour of home.
TEST(DataFolder, follows_the_environment_in_its_order) {
    struct Case {
        const char* data_dir;
        const char* xdg;
        const char* home;
        fs::path folder;
    } cases[] = {
        {"/tmp/d", "/x", "/home/u", "/tmp/d"},
        {"", nullptr, "/home/u", "/home/u/.local/share/Velmora"},
        {nullptr, "/xdg", "/home/u", "/xdg/Velmora"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/Velmora"},
        {nullptr, nullptr, nullptr, "/tmpdir/Velmora"},
        {"", "", nullptr, "/tmpdir/Velmora"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup::data_folder(c.data_dir, c.xdg, c.home, "/tmpdir"), c.folder) << c.folder;
}

// The text is compared whole, neither trimmed nor read as a number: "01" and "1 " both leave
// statistics off.
TEST(StatsSwitch, only_the_exact_value_1_switches_statistics_on) {
    EXPECT_TRUE(startup::stats_requested("1"));
    for (const char* value : {"true", "01", " 1", "", "1 "})
        EXPECT_FALSE(startup::stats_requested(value)) << value;
    // Null is what getenv gives for an unset variable.
    EXPECT_FALSE(startup::stats_requested(nullptr));
}

class SettingsAtStart : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next load; each call replaces the earlier content.
    void write(std::string_view bytes) { std::ofstream(folder / "settings.json", std::ios::binary) << bytes; }
    const velmora::testing::TempDir scratch;
    // Must stay declared after `scratch`: members are initialised in declaration order, and this
    // one reads its path.
    const fs::path folder = scratch.path();
};

// Only a file that doesn't exist means a first run. One that is there but can't be used gives the
// defaults instead.
TEST_F(SettingsAtStart, missing_file_gives_first_run_and_bad_files_give_defaults) {
    EXPECT_EQ(settings_file::load(folder).settings, Settings::first_run());
    EXPECT_EQ(settings_file::load(folder / "absent").settings, Settings::first_run());

    write("{");
    EXPECT_EQ(settings_file::load(folder).settings, Settings::defaults());
    // Well-formed JSON but for the byte 0xff, which is never valid in UTF-8.
    write("{\"inserts\": [], \"idle\": \"\xff\"}");
    EXPECT_EQ(settings_file::load(folder).settings, Settings::defaults());

    auto chosen = Settings::first_run();
    chosen.rewind_at_end = false;
    chosen.insert_fit = velmora_core::schedule::InsertFit::Fill;
    const std::string text = chosen.to_json();
    write(text);
    EXPECT_EQ(settings_file::load(folder).settings, chosen);
    EXPECT_EQ(velmora::testing::read_file(folder / "settings.json"), text);  // nothing written back

    // Beyond the cap the file counts as unreadable, however valid its text.
    auto padded = chosen.to_json();
    // Trailing spaces are legal JSON, so the text keeps its meaning at exactly SETTINGS_CAP bytes
    // and still loads; one more space tips it over.
    padded.resize(settings_file::SETTINGS_CAP, ' ');
    write(padded);
    EXPECT_EQ(settings_file::load(folder).settings, chosen);
    write(padded + " ");
    EXPECT_EQ(settings_file::load(folder).settings, Settings::defaults());

    // The file has to go first, as a folder can't be made under a name already taken.
    fs::remove(folder / "settings.json");
    fs::create_directory(folder / "settings.json");  // a folder of that name
    EXPECT_EQ(settings_file::load(folder).settings, Settings::defaults());
}

// Locales this machine may lack are not needed: LANGUAGE picks the language of
// messages over any installed locale but C. Before, the process stayed in the C
// locale: dialogs spoke English and Xlib garbled non-ASCII window titles.
TEST(Locale, messages_follow_the_desktop_numbers_keep_the_c_form_and_text_is_utf8) {
    // Every variable a case sets must be listed here, or its value would leak into the next case
    // and outlive the test.
    const char* const names[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC", "LANG", "LANGUAGE"};
    // Copies, because the pointers getenv returns may not survive the setenv and unsetenv calls
    // below.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : names) {
        if (const char* value = std::getenv(name))
            kept.emplace_back(name, value);
    }

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        const char* cancel;  // the open dialog's cancel button, from GTK's catalogue
    } cases[] = {
        {"Ukrainian desktop",
         {{"LANG", "C.UTF-8"}, {"LANGUAGE", "uk"}, {"LC_NUMERIC", "C.UTF-8"}},
         "_Скасувати"},
        {"LC_ALL over everything", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "uk"}}, "_Скасувати"},
        {"no locale set", {}, "_Cancel"},
        {"a locale that is not installed", {{"LANG", "xx_YY.UTF-8"}, {"LANGUAGE", "uk"}}, "_Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : names)
            unsetenv(name);
        for (const auto& [name, value] : c.env)
            setenv(name, value, 1);
        // The locale belongs to the whole process, and a failed setlocale leaves it unchanged:
        // without this reset a case could pass on its predecessor's locale.
        std::setlocale(LC_ALL, "C");
        startup::use_desktop_locale();
        EXPECT_STREQ(dgettext("gtk30", "_Cancel"), c.cancel);
        // A null locale only asks for the current name. The name matters because C.UTF-8, which
        // the first case requests for numbers, also writes "." as its decimal point.
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    }

    // The checks above are EXPECTs, so a failed one still reaches this restoring step. Clearing
    // all names first leaves those that were unset at the start unset again.
    std::setlocale(LC_ALL, "C");
    for (const char* name : names)
        unsetenv(name);
    for (const auto& [name, value] : kept)
        setenv(name.c_str(), value.c_str(), 1);
}

TEST(Icon, the_embedded_picture_decodes_to_512_square_rgba) {
    auto icon = startup::icon();
    // ASSERTs, since the pixel reads below index into the buffer and need its full size.
    ASSERT_EQ(icon.width, 512u);
    ASSERT_EQ(icon.height, 512u);
    ASSERT_EQ(icon.rgba.size(), 512u * 512u * 4u);
    EXPECT_EQ(icon.rgba[3], 0);                            // the corner is transparent
    // Four bytes a pixel, alpha last: row 256, column 256 is pixel 131328, its alpha at byte
    // 525315.
    EXPECT_EQ(icon.rgba[(256 * 512 + 256) * 4 + 3], 255);  // the middle is opaque
}

TEST(Window, description_matches_the_main_window) {
    auto window = startup::window_description(startup::icon());
    EXPECT_EQ(window.title, "Velmora");
    // The small-screen window tests expect this same 960 x 540 where the screen has room, so a new
    // size must be changed there too.
    EXPECT_EQ(window.width, 960);
    EXPECT_EQ(window.height, 540);
    EXPECT_EQ(window.min_width, 420);
    EXPECT_EQ(window.min_height, 280);
    EXPECT_TRUE(window.decorations);
    EXPECT_TRUE(window.drop);
    EXPECT_EQ(window.icon.width, 512u);
}

}  // namespace
}  // namespace velmora
