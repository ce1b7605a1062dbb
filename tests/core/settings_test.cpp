// The settings document: the reader's rules, the writer's exact bytes, path
// equality, and write → read → write on many random settings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "core/schedule/settings.hpp"

namespace velmora_core::schedule {
namespace {

// Parameter order follows the array form of an insert: enabled, time, builtin, path. The defaults,
// false and an empty path, are what the reader is expected to fill in when a text gives only the
// two required values, so make_insert(false, 0) matches {"enabled": false, "time": 0}.
Insert make_insert(bool enabled, std::uint32_t time, bool builtin = false, std::string path = {}) {
    return Insert{.path = std::move(path), .time = time, .enabled = enabled, .builtin = builtin};
}

// Every field but the inserts keeps its default, so comparing a read result with this value also
// checks that nothing else was changed by the text.
Settings with_inserts(std::vector<Insert> inserts) {
    Settings settings;
    settings.inserts = std::move(inserts);
    return settings;
}

Settings with_idle(Idle idle) {
    Settings settings;
    settings.idle = idle;
    return settings;
}

// The count-and-character constructor gives equal runs of opening and closing brackets, so depth 2
// yields "[[]]". Depth 0 yields an empty text, which is no JSON value.
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

struct ReadCase {
    const char* name;
    // A std::string and not a C string, because one case has a NUL inside its text and must keep
    // its full length.
    std::string text;
    std::optional<Settings> expected;  // none: the text must be refused
};

TEST(SettingsReader, ReadsByTheDocumentRules) {
    const Settings defaults = Settings::defaults();
    // Shared by the array case with all six values and the object case with its keys in another
    // order. The four fields set here differ from their defaults, so a value that is ignored or
    // lands in the wrong place shows up in the comparison.
    Settings fill_no_rewind;
    fill_no_rewind.insert_fit = InsertFit::Fill;
    fill_no_rewind.rewind_at_end = false;
    fill_no_rewind.insert_muted = true;
    fill_no_rewind.check_updates = false;

    // Several rows sit on a limit. Time is an unsigned 32-bit number: 4294967295 is read,
    // 4294967296 refused, while 86400 passes although a day's seconds end at 86399. The outer
    // object counts as a nesting level, so 127 arrays inside it make the permitted 128 and 128
    // arrays make 129. The NUL row takes 3 bytes of its literal, "{}" and the NUL, so it is the
    // NUL itself that must be refused.
    const ReadCase cases[] = {
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"array form, two values", R"([[], "Skip"])", with_idle(Idle::Skip)},
        {"array form, all six", R"([[], "Show", "Fill", false, true, false])", fill_no_rewind},
        {"array form, seven values", R"([[], "Show", "Fill", false, true, false, true])", std::nullopt},
        {"object form in another order",
         R"({"check_updates": false, "insert_muted": true, "rewind_at_end": false, "insert_fit": "Fill"})",
         fill_no_rewind},
        {"first-run text", Settings::first_run().to_json(), Settings::first_run()},
        {"insert missing enabled", R"({"inserts": [{"time": 60}]})", std::nullopt},
        {"insert missing time", R"({"inserts": [{"enabled": true}]})", std::nullopt},
        {"insert with required keys only", R"({"inserts": [{"enabled": false, "time": 0}]})",
         with_inserts({make_insert(false, 0)})},
        {"insert with unknown key",
         R"({"inserts": [{"x": [1], "time": 5, "enabled": true, "path": "/v.mp4"}]})",
         with_inserts({make_insert(true, 5, false, "/v.mp4")})},
        {"insert as array of two", R"({"inserts": [[true, 32400]]})",
         with_inserts({make_insert(true, 32400)})},
        {"insert as array of four", R"({"inserts": [[false, 1, true, "a"]]})",
         with_inserts({make_insert(false, 1, true, "a")})},
        {"insert as array of one", R"({"inserts": [[true]]})", std::nullopt},
        {"insert as array of five", R"({"inserts": [[true, 1, false, "a", 0]]})", std::nullopt},
        {"insert of another type", R"({"inserts": [5]})", std::nullopt},
        {"inserts not an array", R"({"inserts": {}})", std::nullopt},
        {"inserts null", R"({"inserts": null})", std::nullopt},
        {"unknown key holding an object with an array",
         R"({"volume": {"a": [1, {"b": null}]}, "idle": "Skip"})", with_idle(Idle::Skip)},
        {"unknown key whose value repeats a key", R"({"volume": {"a": 1, "a": 2}})", defaults},
        {"repeated top-level key", R"({"idle": "Show", "idle": "Show"})", std::nullopt},
        {"repeated insert key", R"({"inserts": [{"enabled": true, "time": 1, "time": 1}]})", std::nullopt},
        {"enum in lower case", R"({"idle": "show"})", std::nullopt},
        {"enum as object with null", R"({"idle": {"Skip": null}})", with_idle(Idle::Skip)},
        {"enum object with a value", R"({"idle": {"Skip": 1}})", std::nullopt},
        {"enum object with two keys", R"({"idle": {"Skip": null, "Show": null}})", std::nullopt},
        {"enum object empty", R"({"idle": {}})", std::nullopt},
        {"enum of the other field", R"({"insert_fit": "Skip"})", std::nullopt},
        {"time 86400 kept", R"({"inserts": [[true, 86400]]})", with_inserts({make_insert(true, 86400)})},
        {"largest time", R"({"inserts": [[true, 4294967295]]})",
         with_inserts({make_insert(true, 4294967295u)})},
        {"time too large", R"({"inserts": [[true, 4294967296]]})", std::nullopt},
        {"time negative", R"({"inserts": [[true, -1]]})", std::nullopt},
        {"time minus zero", R"({"inserts": [[true, -0]]})", std::nullopt},
        {"time fractional", R"({"inserts": [[true, 1.0]]})", std::nullopt},
        {"time with exponent", R"({"inserts": [[true, 1e2]]})", std::nullopt},
        {"time quoted", R"({"inserts": [[true, "60"]]})", std::nullopt},
        {"boolean as number", R"({"rewind_at_end": 1})", std::nullopt},
        {"boolean as null", R"({"check_updates": null})", std::nullopt},
        {"path as number", R"({"inserts": [[true, 1, false, 7]]})", std::nullopt},
        {"escaped path", R"({"inserts": [[true, 1, false, "\u00e9\ud83d\ude00\/\n"]]})",
         with_inserts({make_insert(true, 1, false, "\xC3\xA9\xF0\x9F\x98\x80/\n")})},
        {"lone surrogate escape", R"({"inserts": [[true, 1, false, "\ud800"]]})", std::nullopt},
        {"path with invalid UTF-8", "{\"inserts\": [[true, 1, false, \"\xC3\x28\"]]}", std::nullopt},
        {"raw control character in a string", "{\"inserts\": [[true, 1, false, \"a\x01\"]]}", std::nullopt},
        {"second document", "{} {}", std::nullopt},
        {"white space around", " \t\r\n{}\n\r\t ", defaults},
        {"form feed around", "\f{}", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"NUL after the document", std::string("{}\0{", 3), std::nullopt},
        {"trailing comma", R"({"idle": "Show",})", std::nullopt},
        {"comment", "{} // note", std::nullopt},
        {"number document", "5", std::nullopt},
        {"string document", R"("x")", std::nullopt},
        {"null document", "null", std::nullopt},
        {"empty text", "", std::nullopt},
        {"nesting of 128 levels", "{\"x\": " + nested_arrays(127) + "}", defaults},
        {"nesting of 129 levels", "{\"x\": " + nested_arrays(128) + "}", std::nullopt},
        {"huge nesting", nested_arrays(100000), std::nullopt},
    };
    for (const ReadCase& c : cases) {
        // Puts the case name into every failure of this turn of the loop, since a text may be
        // unprintable or, for the huge nesting, 200000 characters long.
        SCOPED_TRACE(c.name);
        const SettingsOrError result = Settings::from_json(c.text);
        if (c.expected) {
            // Must be the ASSERT form: it leaves the test on failure, so the std::get below can't
            // throw on the wrong alternative. The streamed error text is evaluated only when the
            // check fails.
            ASSERT_TRUE(std::holds_alternative<Settings>(result)) << std::get<std::string>(result);
            EXPECT_EQ(std::get<Settings>(result), *c.expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            // A refusal has to carry a message; an empty one would tell the caller nothing.
            EXPECT_FALSE(std::get<std::string>(result).empty());
        }
    }
}

// The message names the fault and where it is, so a hand-edited file can be mended.
TEST(SettingsReader, ErrorTextsNameTheFaultAndItsPlace) {
    const struct {
        std::string text;
        std::string fragment;
    } cases[] = {
        {"{\n  \"idle\": x\n}", "line 2"},     {"{\n  \"idle\": \"show\"\n}", "line 2"},
        {"{\"inserts\": [{}]}", "enabled"},    {"{\"inserts\": [{\"enabled\": true}]}", "time"},
        {"\xEF\xBB\xBF{}", "line 1 column 1"},
    };
    for (const auto& c : cases) {
        const SettingsOrError result = Settings::from_json(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
        EXPECT_NE(std::get<std::string>(result).find(c.fragment), std::string::npos)
            << c.text << " gave: " << std::get<std::string>(result);
    }
}

// Whole texts are compared, so key order, two-space indents and the absence of a final newline are
// all fixed here.
TEST(SettingsWriter, WritesTheFixedLayout) {
    EXPECT_EQ(Settings::first_run().to_json(),
              "{\n"
              "  \"inserts\": [\n"
              "    {\n"
              "      \"enabled\": true,\n"
              "      \"time\": 32400,\n"
              "      \"builtin\": true,\n"
              "      \"path\": \"\"\n"
              "    }\n"
              "  ],\n"
              "  \"idle\": \"Show\",\n"
              "  \"insert_fit\": \"Fit\",\n"
              "  \"rewind_at_end\": true,\n"
              "  \"insert_muted\": false,\n"
              "  \"check_updates\": true\n"
              "}");

    Settings other =
        with_inserts({make_insert(false, 4294967295u, false, "/v/\"a\"\\b\n\t\x01\x1F\x7F \xD0\x96.mp4"),
                      make_insert(true, 0)});
    // These five fields all take the value opposite to the one in the first expected text, so a
    // writer that printed constants would fail one of the two comparisons.
    other.idle = Idle::Skip;
    other.insert_fit = InsertFit::Fill;
    other.rewind_at_end = false;
    other.insert_muted = true;
    other.check_updates = false;
    EXPECT_EQ(other.to_json(),
              "{\n"
              "  \"inserts\": [\n"
              "    {\n"
              "      \"enabled\": false,\n"
              "      \"time\": 4294967295,\n"
              "      \"builtin\": false,\n"
              "      \"path\": \"/v/\\\"a\\\"\\\\b\\n\\t\\u0001\\u001f\x7F \xD0\x96.mp4\"\n"
              "    },\n"
              "    {\n"
              "      \"enabled\": true,\n"
              "      \"time\": 0,\n"
              "      \"builtin\": false,\n"
              "      \"path\": \"\"\n"
              "    }\n"
              "  ],\n"
              "  \"idle\": \"Skip\",\n"
              "  \"insert_fit\": \"Fill\",\n"
              "  \"rewind_at_end\": false,\n"
              "  \"insert_muted\": true,\n"
              "  \"check_updates\": false\n"
              "}");

    // With no inserts the array closes on its own line as [], without an inner line break.
    EXPECT_EQ(Settings::defaults().to_json(),
              "{\n  \"inserts\": [],\n  \"idle\": \"Show\",\n  \"insert_fit\": \"Fit\",\n"
              "  \"rewind_at_end\": true,\n  \"insert_muted\": false,\n  \"check_updates\": true\n}");
}

// An empty string is how the writer reports failure; it can't be mistaken for a document, which
// has at least its braces. The paths hold a byte UTF-8 never uses, an overlong "/", an encoded
// surrogate and a character cut short.
TEST(SettingsWriter, RefusesPathsThatAreNotUtf8) {
    for (const char* path : {"/v/\xFF.mp4", "/v/\xC0\xAF", "/v/\xED\xA0\x80", "/v/\xE2\x82"}) {
        EXPECT_EQ(with_inserts({make_insert(true, 1, false, path)}).to_json(), "") << path;
    }
}

// Repeated and trailing separators and inner "." components don't count, but a leading "." does,
// so "./a" differs from "a". A ".." is not resolved: "a/../b" stays different from "b", which may
// be another file when "a" is a symbolic link.
TEST(SettingsEquality, PathsCompareByComponents) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"a//b/./c/", "a/b/c", true},
        {"/v/x.mp4", "/v/x.mp4/", true},
        {"./a", "./a/.", true},
        {"./a", "a", false},
        {"/a", "a", false},
        {"a/../b", "b", false},
        {".", "", false},
        {"", "", true},
        {"/v/x.mp4", "/v/y.mp4", false},
        {"//", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Repeats the pair through Insert's own comparison, so that it can't drift from same_path.
        EXPECT_EQ(make_insert(true, 1, false, c.a) == make_insert(true, 1, false, c.b), c.same);
    }
    // Each pair differs in one field with equal paths, showing that the comparison looks beyond
    // the path.
    EXPECT_NE(make_insert(true, 1), make_insert(false, 1));
    EXPECT_NE(make_insert(true, 1), make_insert(true, 2));
    EXPECT_NE(make_insert(true, 1, true), make_insert(true, 1, false));
}

// Random settings, with paths full of characters the writer must escape or
// pass through, survive write → read → write unchanged.
TEST(SettingsRoundTrip, RandomSettingsSurviveWriteReadWrite) {
    const std::vector<std::string> pieces = {
        "a",
        "Z",
        "/",
        "//",
        ".",
        "./",
        "..",
        " ",
        "\"",
        "\\",
        "\n",
        "\t",
        "\r",
        "\b",
        "\f",
        "\x01",
        "\x1F",
        "\x7F",
        "\xC3\xA9",
        "\xD0\x96",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xEF\xBB\xBF",
        "\\u0041",
        "{",
        "]",
        ",",
        ":",
        std::string("\0", 1),
    };
    // A fixed seed makes a failure repeatable with the same build.
    std::mt19937_64 random(20240101);
    // Gives 0 to n - 1, so n must be at least 1: for 0 the subtraction wraps to the largest 64-bit
    // value.
    auto pick = [&](std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 3000; ++round) {
        Settings settings;
        // The count is drawn once, from 0 to 4, so empty insert lists occur as well; the path loop
        // below likewise allows an empty path.
        for (std::uint64_t n = pick(5); n > 0; --n) {
            std::string path;
            for (std::uint64_t k = pick(12); k > 0; --k) {
                path += pieces[pick(pieces.size())];
            }
            // The cast keeps the low 32 bits of the draw, so times spread over the whole unsigned
            // range and not just over one day.
            settings.inserts.push_back(
                make_insert(pick(2) == 1, static_cast<std::uint32_t>(random()), pick(2) == 1, path));
        }
        // Relies on 0 and 1 being the declared values of both enums; a further enumerator would
        // not be drawn until the bound is raised.
        settings.idle = static_cast<Idle>(pick(2));
        settings.insert_fit = static_cast<InsertFit>(pick(2));
        settings.rewind_at_end = pick(2) == 1;
        settings.insert_muted = pick(2) == 1;
        settings.check_updates = pick(2) == 1;

        const std::string text = settings.to_json();
        ASSERT_FALSE(text.empty());
        const SettingsOrError read = Settings::from_json(text);
        ASSERT_TRUE(std::holds_alternative<Settings>(read)) << std::get<std::string>(read) << "\n" << text;
        EXPECT_EQ(std::get<Settings>(read), settings);
        // Needed beside the comparison above, which treats "a//b" and "a/b" as equal: only the
        // second writing shows that the path kept its exact bytes.
        ASSERT_EQ(std::get<Settings>(read).to_json(), text);
    }
}

}  // namespace
}  // namespace velmora_core::schedule
