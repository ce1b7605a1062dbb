#include "app/recent/recent.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::recent::Recent;
using Paths = std::vector<fs::path>;

using velmora::testing::TempDir;
const auto read = velmora::testing::read_file;

void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

Recent remembered(const Paths& oldest_first) {
    Recent recent;
    for (const auto& path : oldest_first)
        recent.remember(path);
    return recent;
}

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
        Recent recent = remembered(Paths(c.before.rbegin(), c.before.rend()));
        ASSERT_EQ(recent.entries(), c.before) << c.name;
        recent.remember(c.path);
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
    fs::create_symlink(b, link);
    const fs::path with_nul = a.string() + std::string("\0tail", 5);
    const Recent recent = remembered({with_nul, a, gone, link, folder, b});
    EXPECT_EQ(recent.existing(), (Paths{b, link, a}));
}

TEST(Recent, load_keeps_file_order_first_occurrences_and_ten_entries_or_nothing) {
    const struct {
        std::string text;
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
        text.resize(size, ' ');
        write(dir.path() / "recent.json", text);
        EXPECT_EQ(Recent::load(dir.path()).entries(),
                  size == velmora::recent::FILE_CAP ? Paths{"a"} : Paths{})
            << size << " bytes";
    }
    TempDir missing;
    EXPECT_TRUE(Recent::load(missing.path()).entries().empty());
    TempDir folder;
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
    const struct {
        const char* name;
        Paths entries;
        const char* blocker;  // a folder made in the data folder first, or none
        std::errc error;
        bool temporary_stays;
    } cases[] = {
        {"entry that is not UTF-8", {"/v/\xff.mp4"}, nullptr, std::errc::illegal_byte_sequence, false},
        {"temporary cannot be written", {"/v/new.mp4"}, "recent.json.tmp", std::errc::is_a_directory, false},
        // recent.json is then a folder with something in it, which rename cannot replace.
        {"rename fails", {"/v/new.mp4"}, "recent.json/kept", std::errc::is_a_directory, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path data = dir.path();
        if (c.blocker)
            fs::create_directories(data / c.blocker);
        const bool previous_is_file = !fs::exists(data / "recent.json");
        if (previous_is_file)
            write(data / "recent.json", previous);

        const auto saved = remembered(c.entries).save(data);
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error(), std::make_error_code(c.error)) << c.name;
        if (previous_is_file) {
            EXPECT_EQ(read(data / "recent.json"), previous) << c.name;
        } else {
            EXPECT_TRUE(fs::is_directory(data / "recent.json" / "kept")) << c.name;
        }
        EXPECT_EQ(fs::is_regular_file(data / "recent.json.tmp"), c.temporary_stays) << c.name;
    }
    TempDir dir;
    write(dir.path() / "file", "");
    const auto saved = remembered({"/v/a.mp4"}).save(dir.path() / "file" / "data");
    EXPECT_FALSE(saved.has_value()) << "the data folder cannot be created";
    EXPECT_FALSE(fs::exists(dir.path() / "file" / "data"));
}

}  // namespace
