#include "app/data_folder/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace data_folder = velmora::data_folder;
using velmora::testing::TempDir;
const auto read = velmora::testing::read_file;

void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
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
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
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
    EXPECT_FALSE(fs::exists(dir.path() / "recent.json.tmp"));
}

}  // namespace
