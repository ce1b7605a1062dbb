/*
 * Checks the list of recently opened paths in memory, in its recent.json file and across failures.
 * Lists are built by remembering paths oldest first or by loading a recent.json written into a
 * temporary folder, then compared through entries(), existing(), the exact bytes saved or a text
 * listing of the disk. The later tests chain load, remember and save on one object, because what
 * load met in the folder decides what the next save keeps aside. Each table row gets folders of
 * its own, so the rows do not depend on one another.
 */
#include "app/recent/recent.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::recent::Recent;
using Paths = std::vector<fs::path>;

using velmora::testing::TempDir;
const auto read = velmora::testing::read_file;

// The stream is a temporary, so it is flushed and closed when the statement ends and the text is
// on disk before the next line runs. Binary mode and a string_view keep line ends and zero bytes
// as given.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Each remember puts its path at the head, so the last argument ends up first: {"C", "B", "A"}
// gives the entries A, B, C.
Recent remembered(const Paths& oldest_first) {
    Recent recent;
    for (const auto& path : oldest_first)
        recent.remember(path);
    return recent;
}

// Both ends are included: numbered(1, 3) gives /v/1.mp4, /v/2.mp4 and /v/3.mp4. A from above to
// gives an empty list.
Paths numbered(int from, int to) {
    Paths paths;
    for (int i = from; i <= to; ++i)
        paths.push_back("/v/" + std::to_string(i) + ".mp4");
    return paths;
}

TEST(Recent, remember_orders_newest_first_without_duplicates_and_keeps_ten) {
    const struct {
        const char* name;
        Paths before;  // newest first
        fs::path path;
        Paths after;
    } cases[] = {
        {"moves an entry to the head", {"A", "B", "C"}, "B", {"B", "A", "C"}},
        {"a new path on a full list drops the tenth", numbered(1, 10), "D",
         [] {
             Paths p{"D"};
             // The list held 1 to 10, newest first, so D at the head pushes out 10, the oldest,
             // and 1 to 9 follow it.
             auto rest = numbered(1, 9);
             p.insert(p.end(), rest.begin(), rest.end());
             return p;
         }()},
        {"separators, dots and a trailing slash do not matter",
         {"/m/a.mp4", "/m/b.mp4"},
         "/m//./a.mp4/",
         {"/m//./a.mp4/", "/m/b.mp4"}},
        {"dot-dot is not resolved", {"/m/a.mp4"}, "/m/x/../a.mp4", {"/m/x/../a.mp4", "/m/a.mp4"}},
        {"letter case counts", {"/m/A.mp4"}, "/m/a.mp4", {"/m/a.mp4", "/m/A.mp4"}},
        {"rooted and relative differ", {"m/a.mp4"}, "/m/a.mp4", {"/m/a.mp4", "m/a.mp4"}},
    };
    for (const auto& c : cases) {
        // The tables are written newest first while remembered wants the oldest first, hence the
        // reverse iterators: A, B, C is remembered as C, B, A.
        Recent recent = remembered(Paths(c.before.rbegin(), c.before.rend()));
        // Proves the starting list before the step under test; if it were wrong, the comparison
        // after it would say nothing about the last remember.
        ASSERT_EQ(recent.entries(), c.before) << c.name;
        recent.remember(c.path);
        // fs::path compares element by element, so the "." and the trailing slash tell
        // "/m//./a.mp4/" from "/m/a.mp4". The row therefore also shows that the head takes the
        // spelling just given and not the older one.
        EXPECT_EQ(recent.entries(), c.after) << c.name;
    }
}

TEST(Recent, existing_keeps_only_regular_files_in_order) {
    TempDir dir;
    const fs::path a = dir.path() / "a.mp4", b = dir.path() / "b.mp4", gone = dir.path() / "gone.mp4";
    const fs::path folder = dir.path() / "folder", link = dir.path() / "link.mp4";
    write(a, "x");
    write(b, "x");
    fs::create_directory(folder);
    // The link leads to a regular file, so it counts as existing, and it must come back under its
    // own path rather than that of b.
    fs::create_symlink(b, link);
    // The length 5 is needed because the literal begins with a zero byte and would otherwise make
    // an empty string. A system call would stop at that byte and find a.mp4, which exists, so this
    // entry catches a check that ignores the rest of the name.
    const fs::path with_nul = a.string() + std::string("\0tail", 5);
    const Recent recent = remembered({with_nul, a, gone, link, folder, b});
    // Newest first the list is b, folder, link, gone, a, with_nul. Dropping the folder, the
    // missing file and the name with a zero byte leaves b, link, a.
    EXPECT_EQ(recent.existing(), (Paths{b, link, a}));
}

TEST(Recent, load_keeps_file_order_first_occurrences_and_ten_entries_or_nothing) {
    const struct {
        // A std::string and not a C string, because one row ends in two zero bytes that must reach
        // the file: five characters of list plus two zeros make the 7.
        std::string text;
        // Empty for a malformed file even where good entries come before the bad part: ["a", 1]
        // must not yield "a".
        Paths expected;
    } cases[] = {
        {R"(["A", "B", "A"])", {"A", "B"}},
        {R"(["1","2","3","4","5","6","7","8","9","10","11","12"])",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {" \t\r\n[ \"a\" ]\n \t", {"a"}},
        {"[]", {}},
        {R"(["a\"b\\c\u00e9\n"])", {"a\"b\\c\xC3\xA9\n"}},
        // Everything else counts as an empty file.
        {R"(["a", 1])", {}},
        {R"(["a"] x)", {}},
        {R"(["a"] ["b"])", {}},
        {R"({"a": "b"})", {}},
        {R"("a")", {}},
        {R"([["a"]])", {}},
        {R"(["a", null])", {}},
        {"[\"a\xff\"]", {}},
        {"\xEF\xBB\xBF[\"a\"]", {}},
        {"[\"a\x01\"]", {}},
        {R"(["\ud800"])", {}},
        {"[\"a\",]", {}},
        {std::string("[\"a\"]\0\0", 7), {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write(dir.path() / "recent.json", c.text);
        EXPECT_EQ(Recent::load(dir.path()).entries(), c.expected) << c.text;
    }
    // A file beyond the cap counts as malformed, however valid its text.
    for (const std::size_t size : {velmora::recent::FILE_CAP, velmora::recent::FILE_CAP + 1}) {
        TempDir dir;
        std::string text = "[\"a\"]";
        // Spaces after the closing bracket are valid JSON, so the two files differ in size alone:
        // the one of exactly FILE_CAP bytes loads, one byte more gives an empty list.
        text.resize(size, ' ');
        write(dir.path() / "recent.json", text);
        EXPECT_EQ(Recent::load(dir.path()).entries(),
                  size == velmora::recent::FILE_CAP ? Paths{"a"} : Paths{})
            << size << " bytes";
    }
    TempDir missing;
    EXPECT_TRUE(Recent::load(missing.path()).entries().empty());
    TempDir folder;
    // Something named recent.json exists here but cannot be read as a file; load must still return
    // an empty list.
    fs::create_directory(folder.path() / "recent.json");
    EXPECT_TRUE(Recent::load(folder.path()).entries().empty());
}

TEST(Recent, save_writes_the_exact_bytes_through_a_renamed_temporary) {
    const struct {
        Paths entries;  // newest first
        std::string bytes;
    } cases[] = {
        {{}, "[]"},
        {{"/v/a.mp4"}, "[\n  \"/v/a.mp4\"\n]"},
        {{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, "[\n  \"/v/a.mp4\",\n  \"/v/b.mp4\",\n  \"/v/c.mp4\"\n]"},
        {{"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xD0\x92\xD1\x96\xD0\xB4\xD0\xB5\xD0\xBE"},
         "[\n  \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xD0\x92\xD1\x96\xD0\xB4\xD0\xB5\xD0\xBE\"\n]"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Neither folder exists yet, so save has to create both levels before it can write.
        const fs::path data = dir.path() / "deep" / "data";
        const Recent recent = remembered(Paths(c.entries.rbegin(), c.entries.rend()));
        ASSERT_TRUE(recent.save(data).has_value());
        EXPECT_EQ(read(data / "recent.json"), c.bytes);
        EXPECT_FALSE(fs::exists(data / "recent.json.tmp"));
        EXPECT_EQ(Recent::load(data).entries(), c.entries) << "what save writes, load reads back";
    }
}

// A failed save must leave the previous recent.json whole.
TEST(Recent, failed_save_keeps_the_previous_file) {
    const std::string previous = "[\n  \"/v/old.mp4\"\n]";
    TempDir dir;
    const std::string& linked = velmora::testing::name_without_room();
    write(dir.path() / linked, previous);
    // A relative target is resolved from the link's own folder, so this leads to the file written
    // just above. The save follows the link and needs a temporary name there, for which the long
    // name leaves no room.
    fs::create_symlink(linked, dir.path() / "recent.json");
    const auto saved = remembered({"/v/new.mp4"}).save(dir.path());
    ASSERT_FALSE(saved.has_value()) << "the temporary file cannot be made";
    EXPECT_EQ(saved.error(), std::make_error_code(std::errc::filename_too_long));
    // Reads through the link, so it fails both if the old text was changed and if the link was
    // broken.
    EXPECT_EQ(read(dir.path() / "recent.json"), previous);

    // A regular file stands where a parent folder is needed, so creating the data folder below it
    // must fail.
    write(dir.path() / "file", "");
    const auto unmade = remembered({"/v/a.mp4"}).save(dir.path() / "file" / "data");
    EXPECT_FALSE(unmade.has_value()) << "the data folder cannot be created";
    EXPECT_FALSE(fs::exists(dir.path() / "file" / "data"));
}

// A recent.json text as the listing shows it: line breaks and indentation
// left out, bytes outside printable ASCII as \xNN.
std::string compact(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast 0xe9 would be negative, taken for a control
        // character and printed as ffffffe9.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            // Only spaces right after a line break are dropped; those within a line stay. So an
            // untouched ["a", "b"] still looks different from a rewritten ["a","b"] in the
            // listing.
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// recent.json as the user may have it, through start-up and two opened files:
// what is read, and what each save leaves on disk. A list the player could not
// use is kept beside under a name of its own before it is replaced, a link is
// written through, a failed save changes nothing and says so, and a name that
// is not UTF-8 is left out of the file without stopping later saves.
TEST(Recent, recent_json_through_start_and_two_saves_keeps_what_was_there) {
    const std::string& kLinked = velmora::testing::name_without_room();
    // Used for the start and for both steps of the failing row: after each failed save the disk
    // must look just as before, with no file kept aside.
    const std::string kAsLinked = "data/" + kLinked + R"( = ["a",]; data/recent.json -> )" + kLinked;
    struct Step {
        fs::path opened;
        std::string after;  // the disk
        bool says;          // standard error names the file
    };
    const struct {
        const char* what;
        // A std::function rather than a plain function pointer, because the row with the failing
        // write captures kLinked.
        std::function<void(const fs::path& data, const fs::path& outside)> make;
        Paths loaded;
        std::string at_start;
        bool saved;
        Step first, second;
    } rows[] = {
        {"missing",
         [](auto&, auto&) {},
         {},
         "",
         true,
         {"x", R"(data/recent.json = ["x"])", false},
         {"y", R"(data/recent.json = ["y","x"])", false}},
        {"invalid JSON",
         [](auto& data, auto&) { write(data / "recent.json", R"(["a",])"); },
         {},
         R"(data/recent.json = ["a",])",
         true,
         {"x", R"(data/recent.json = ["x"]; data/recent.json.invalid = ["a",])", true},
         {"y", R"(data/recent.json = ["y","x"]; data/recent.json.invalid = ["a",])", false}},
        {"not UTF-8",
         [](auto& data, auto&) { write(data / "recent.json", "[\"caf\xe9\"]"); },
         {},
         R"(data/recent.json = ["caf\xe9"])",
         true,
         {"x", R"(data/recent.json = ["x"]; data/recent.json.unreadable = ["caf\xe9"])", true},
         {"y", R"(data/recent.json = ["y","x"]; data/recent.json.unreadable = ["caf\xe9"])", false}},
        {"a folder holding a file",
         [](auto& data, auto&) {
             fs::create_directory(data / "recent.json");
             // The file inside shows that the folder is set aside with its contents, not emptied
             // or made anew.
             write(data / "recent.json" / "kept", "");
         },
         {},
         "data/recent.json = folder; data/recent.json/kept = ",
         true,
         {"x",
          R"(data/recent.json = ["x"]; data/recent.json.unreadable = folder; data/recent.json.unreadable/kept = )",
          true},
         {"y",
          R"(data/recent.json = ["y","x"]; data/recent.json.unreadable = folder; data/recent.json.unreadable/kept = )",
          false}},
        {"a link to a list of three",
         [](auto& data, auto& outside) {
             write(outside / "recent.json", R"(["a", "b", "c"])");
             // The target is relative to the data folder, which works because data and outside lie
             // side by side. The saves must leave this link in place and change the file behind
             // it.
             fs::create_symlink("../outside/recent.json", data / "recent.json");
         },
         {"a", "b", "c"},
         R"(data/recent.json -> ../outside/recent.json; outside/recent.json = ["a", "b", "c"])",
         true,
         {"x", R"(data/recent.json -> ../outside/recent.json; outside/recent.json = ["x","a","b","c"])",
          false},
         {"y", R"(data/recent.json -> ../outside/recent.json; outside/recent.json = ["y","x","a","b","c"])",
          false}},
        {"a link to a FIFO",
         [](auto& data, auto& outside) {
             // A plain blocking open of a FIFO for reading waits for a writer, and none comes
             // here, so a load that did so would hang the test.
             ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
             fs::create_symlink("../outside/fifo", data / "recent.json");
         },
         {},
         "data/recent.json -> ../outside/fifo; outside/fifo = fifo",
         true,
         {"x",
          R"(data/recent.json = ["x"]; data/recent.json.unreadable -> ../outside/fifo; outside/fifo = fifo)",
          true},
         {"y",
          R"(data/recent.json = ["y","x"]; data/recent.json.unreadable -> ../outside/fifo; outside/fifo = fifo)",
          false}},
        {"a second failure after a first",
         [](auto& data, auto&) {
             // Takes the first name for a kept list, so the save must move on to
             // recent.json.invalid.1 and leave this text alone.
             write(data / "recent.json.invalid", "earlier");
             // Valid JSON but not a list, so it is kept under the invalid name, not the unreadable
             // one.
             write(data / "recent.json", "{}");
         },
         {},
         "data/recent.json = {}; data/recent.json.invalid = earlier",
         true,
         {"x",
          R"(data/recent.json = ["x"]; data/recent.json.invalid = earlier; data/recent.json.invalid.1 = {})",
          true},
         {"y",
          R"(data/recent.json = ["y","x"]; data/recent.json.invalid = earlier; data/recent.json.invalid.1 = {})",
          false}},
        {"a failing write where a keep-aside was due",
         [&](auto& data, auto&) {
             write(data / kLinked, R"(["a",])");
             fs::create_symlink(kLinked, data / "recent.json");
         },
         {},
         kAsLinked,
         false,
         {"x", kAsLinked, true},
         {"y", kAsLinked, true}},
        {"a name that is not UTF-8",
         [](auto& data, auto&) { write(data / "recent.json", R"(["a"])"); },
         {"a"},
         R"(data/recent.json = ["a"])",
         true,
         {"/v/caf\xe9.mp4", R"(data/recent.json = ["a"])", false},
         {"y", R"(data/recent.json = ["y","a"])", false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const velmora::testing::DataFolderScratch scratch;
        const fs::path& data = scratch.data;
        row.make(data, scratch.outside);
        const auto disk = [&] { return scratch.disk(compact); };

        // One object serves both saves. After a successful first save has set the bad file aside,
        // the second finds a good recent.json and must neither keep another copy nor print again.
        Recent recent = Recent::load(data);
        EXPECT_EQ(recent.entries(), row.loaded);
        EXPECT_EQ(disk(), row.at_start) << "start-up writes nothing";
        for (const Step& step : {row.first, row.second}) {
            recent.remember(step.opened);
            ::testing::internal::CaptureStderr();
            // Standard error is captured around the save alone, so output from load or from the
            // checks cannot count as its message.
            const auto saved = recent.save(data);
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(saved.has_value(), row.saved) << step.opened;
            EXPECT_EQ(disk(), step.after) << step.opened;
            // Checked both ways: a row with false fails if the save names the file although
            // nothing was set aside or went wrong on disk.
            EXPECT_EQ(said.find("recent.json") != std::string::npos, step.says) << said;
        }
    }
}

// Dotfiles often live on another file system than the data folder, where no
// second link to the file can be made: the old list is then copied beside, and
// the file the link leads to is replaced in its own folder.
TEST(Recent, a_linked_list_on_another_file_system_is_copied_beside_before_it_is_replaced) {
    TempDir data;
    struct stat shm {};
    struct stat here {};
    // Hard links work only within one file system, and equal st_dev values mean the same one. If
    // either stat fails or the devices match, the copying cannot be exercised and the test is
    // skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(data.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system to link to at /dev/shm";
    TempDir elsewhere("/dev/shm");
    const fs::path& outside = elsewhere.path();
    write(outside / "recent.json", R"(["a",])");
    fs::create_symlink(outside / "recent.json", data.path() / "recent.json");

    Recent recent = Recent::load(data.path());
    recent.remember("x");
    ASSERT_TRUE(recent.save(data.path()).has_value());
    // symlink_status does not follow links, so this shows that the kept list is a real file with
    // its own bytes and not a link to the file about to be replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.path() / "recent.json.invalid")));
    EXPECT_EQ(read(data.path() / "recent.json.invalid"), R"(["a",])");
    EXPECT_EQ(fs::read_symlink(data.path() / "recent.json"), outside / "recent.json");
    // The malformed list gave no entries, so the new file holds just "x", written where the link
    // leads.
    EXPECT_EQ(read(outside / "recent.json"), "[\n  \"x\"\n]");
    EXPECT_FALSE(fs::exists(outside / "recent.json.tmp"));
}

}  // namespace
