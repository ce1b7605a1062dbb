#include <gtest/gtest.h>

#include "core/text/file_name.hpp"
#include "core/text/text.hpp"

namespace velmora_core::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// `before`, then `times` replacement characters, then `after`.
std::string replaced(int times, std::string_view before = {}, std::string_view after = {}) {
    std::string text(before);
    for (int i = 0; i < times; ++i)
        text += kReplacement;
    text += after;
    return text;
}

// Each byte that starts no well-formed sequence becomes one U+FFFD, the way
// GLib's repair does, so a name reads the same wherever it is shown.
TEST(RepairUtf8, replaces_each_byte_that_starts_no_character) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain.mp4", "plain.mp4"},
        {"фільм €𝄞", "фільм €𝄞"},
        {"\xFF\xFE.mp4", replaced(2, "", ".mp4")},
        {"a\x80z", replaced(1, "a", "z")},                 // stray continuation byte
        {"ab\xE2\x82", replaced(2, "ab")},                 // cut short at the end
        {"\xE2\x82z", replaced(2, "", "z")},               // cut short before ASCII
        {"\xC0\xAF", replaced(2)},                         // overlong "/"
        {"\xE0\x80\xAF", replaced(3)},                     // overlong, three bytes
        {"\xED\xA0\x80", replaced(3)},                     // a surrogate
        {"\xF4\x90\x80\x80", replaced(4)},                 // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF itself
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
        {"\xC3\xA9\xC3", replaced(1, "\xC3\xA9")},         // good then cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
    }
}

TEST(NextCodePoint, decodes_one_character_or_stays_put) {
    const struct {
        std::string text;
        std::optional<char32_t> code;
        std::size_t after;
    } cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'é', 2},
        {"\xE2\x82\xAC", U'€', 3},
        {"\xF0\x9D\x84\x9E", U'𝄞', 4},
        {"\xC1\xBF", {}, 0},
        {"\xE2\x82", {}, 0},
        {"\xF5\x80\x80\x80", {}, 0},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(next_code_point(c.text, at), c.code) << c.text;
        EXPECT_EQ(at, c.after) << c.text;
    }
}

TEST(AsciiLowercase, makes_only_ascii_capitals_small) {
    EXPECT_EQ(ascii_lowercase("LocalHost"), "localhost");
    EXPECT_EQ(ascii_lowercase("Location: /A"), "location: /a");
    EXPECT_EQ(ascii_lowercase("ÄBÇ\xC3"), "ÄbÇ\xC3");  // UTF-8 and stray bytes untouched
    EXPECT_EQ(ascii_lowercase("@[`{"), "@[`{");        // the neighbours of A-Z and a-z
}

// The title, the home list and the settings row all show a file by this name;
// they once differed on "." components, trailing separators and "..".
TEST(FileName, is_the_last_component_that_names_a_file) {
    const struct {
        std::filesystem::path path;
        std::optional<std::string> name;
    } cases[] = {
        {"/videos/a film.mp4", "a film.mp4"},
        {"clips/b.mov", "b.mov"},
        {"b.mov", "b.mov"},
        {"/videos/a.mp4/", "a.mp4"},
        {"/videos/a.mp4//", "a.mp4"},
        {"/videos/a.mp4/.", "a.mp4"},
        {"/videos/./a.mp4", "a.mp4"},
        {"./a.mp4", "a.mp4"},
        {"/videos/x/..", std::nullopt},
        {"/videos/x/../", std::nullopt},
        {"..", std::nullopt},
        {"/videos/../a.mp4", "a.mp4"},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"/videos/\xFF\xFE.mp4", replaced(2, "", ".mp4")},
        {"/videos/фільм.mp4", "фільм.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace velmora_core::text
