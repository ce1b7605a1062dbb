/*
 * Feeds prepared replies and release lists to the update check and compares the results, with no
 * network involved. A manifest reply goes through answer, which yields a problem, no update or the
 * offered manifest. A release list goes through read_releases, and changes narrows it to the
 * versions after the running one and up to the offer. Offer::changelog then picks the lines to
 * show in the wanted language. The tests call these steps separately, so a failure points at one
 * of them.
 */
#include "kit/update/check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace appkit_update::check;
using appkit_update::manifest::Manifest;
using appkit_update::manifest::Notes;
using appkit_update::problem::Problem;
using appkit_update::version::Version;

const Expect kExpect{"linux", "prod"};

// Leaves out released and notes, which a manifest may lack, so in the tests only the version, the
// platform or the status decides the outcome.
std::string manifest_text(const std::string& version, const std::string& platform = "linux") {
    return nlohmann::json{{"schema", 1},
                          {"platform", platform},
                          {"target", "prod"},
                          {"version", version},
                          {"file", "v.dmg"},
                          {"size", 10},
                          {"sha256", std::string(64, '0')}}
        .dump();
}

// Builds the manifest directly, without the JSON reader. The "today" date marks an entry that
// changes makes from the manifest, since those from release() have an empty date.
Manifest offered(const std::string& version, Notes notes = {}) {
    Manifest m;
    m.version = version;
    m.released = "today";
    m.notes = std::move(notes);
    return m;
}

Release release(const std::string& version, Notes notes = {}) {
    return Release{version, "", std::move(notes)};
}

std::vector<std::string> versions_of(const std::vector<Release>& releases) {
    std::vector<std::string> versions;
    for (const auto& r : releases)
        versions.push_back(r.version);
    return versions;
}

TEST(Site, trims_white_space_and_every_trailing_slash) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://u.example", "https://u.example/p"},
        {"  https://u.example/ ", "https://u.example/p"},
        {"\xC2\xA0https://u.example///\n", "https://u.example/p"},
        {"https://u.example/base/", "https://u.example/base/p"},
        {"///", "/p"},
        {"", "/p"},
    };
    for (const auto& [base, address] : cases)
        EXPECT_EQ(Site(base).address("p"), address) << '"' << base << '"';
}

TEST(Check, answer_turns_the_manifest_reply_into_an_outcome) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::optional<std::string> body;
        std::variant<NoUpdate, std::string, Problem::Kind> expected;  // the string: an offered version
    };
    // The running version is 0.1.16. 0.1.9 is older although it sorts later as text, because the
    // parts compare as numbers. 0.1.17-rc.1 is newer, while 0.1.16-rc.1 comes before the release
    // of its own numbers and offers nothing. The 500 row carries a valid manifest to show that the
    // status is judged first; 404 means no update, not a problem.
    const std::vector<Case> cases = {
        {"no connection", 0, std::nullopt, Problem::Kind::Unreachable},
        {"404", 404, "gone", NoUpdate{}},
        {"500", 500, manifest_text("9.0.0"), Problem::Kind::BadAnswer},
        {"302 not followed", 302, "", Problem::Kind::BadAnswer},
        {"200 not a manifest", 200, "<html>", Problem::Kind::BadAnswer},
        {"200 wrong platform", 200, manifest_text("9.0.0", "macos"), Problem::Kind::BadAnswer},
        {"newer", 200, manifest_text("0.1.17"), std::string("0.1.17")},
        {"newer pre-release", 200, manifest_text("0.1.17-rc.1"), std::string("0.1.17-rc.1")},
        {"same", 200, manifest_text("0.1.16"), NoUpdate{}},
        {"older", 200, manifest_text("0.1.9"), NoUpdate{}},
        {"pre-release of the running numbers", 200, manifest_text("0.1.16-rc.1"), NoUpdate{}},
    };
    for (const auto& c : cases) {
        auto outcome = answer(Answer{c.status, c.body}, kExpect, "0.1.16");
        // The alternative held in `expected` selects the check. The ASSERT before std::get stops
        // the test with the case name, where a wrong alternative would otherwise throw.
        if (auto* kind = std::get_if<Problem::Kind>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Problem>(outcome)) << c.name;
            EXPECT_EQ(std::get<Problem>(outcome).kind, *kind) << c.name;
        } else if (auto* version = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Manifest>(outcome)) << c.name;
            EXPECT_EQ(std::get<Manifest>(outcome).version, *version) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << c.name;
        }
    }
}

TEST(Check, read_releases_keeps_what_decodes) {
    // "[]" is a valid list, so here the status alone makes the result empty.
    EXPECT_FALSE(read_releases(500, "[]"));
    EXPECT_FALSE(read_releases(404, "[]"));
    EXPECT_FALSE(read_releases(200, "not json"));
    EXPECT_FALSE(read_releases(200, R"({"version": "1.0.0"})")) << "an object is no list";
    EXPECT_FALSE(read_releases(200, "[] x"));
    // A leading byte order mark is skipped. The result is a list with no entries, which differs
    // from the empty optional of a refused reply.
    EXPECT_EQ(read_releases(200, "\xEF\xBB\xBF[]"), std::vector<Release>{});

    // A bad entry is dropped alone and does not spoil the list: three of these nine remain. A
    // wrong type in a known key drops the entry, as with version 3, released 7 or null notes,
    // while a missing released or notes falls back to empty. "not a version" stays because only
    // its type is looked at here; changes drops what does not parse.
    auto list = read_releases(200, R"([
        {"version": "0.3.0", "released": "r3", "notes": {"en": ["a"], "uk": ["б"]}, "extra": 1},
        {"released": "no version"},
        {"version": 3},
        {"version": "0.2.5", "released": 7},
        {"version": "0.2.4", "notes": {"en": "not a list"}},
        {"version": "0.2.3", "notes": null},
        "text",
        {"version": "not a version"},
        {"version": "0.2.0", "notes": {"uk": ["  лише  "]}}
    ])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<Release>{{"0.3.0", "r3", Notes{{"a"}, {"б"}}},
                                           {"not a version", "", Notes{}},
                                           {"0.2.0", "", Notes{{}, {"  лише  "}}}}))
        << "entries are taken as sent, notes not cleaned";
}

TEST(Check, changes_lists_each_version_after_the_running_one_newest_first) {
    const auto running = Version::parse("0.1.16").value();
    struct Case {
        const char* name;
        std::optional<std::vector<Release>> releases;
        std::vector<std::string> expected;
    };
    // With 0.1.16 running and 0.2.0 offered, 0.1.15 and 0.1.16 are too old and 0.2.1 and 0.3.0 lie
    // above the offer. When no listed entry has the offered numbers, one is made from the
    // manifest, which is why 0.2.0 shows up in the first three rows. A listed 0.2.0-rc.1 has those
    // numbers, so nothing is added beside it.
    const Case cases[] = {
        {"no list", std::nullopt, {"0.2.0"}},
        {"empty list", std::vector<Release>{}, {"0.2.0"}},
        {"drops old, above the offer and unreadable",
         std::vector{release("0.1.16"), release("0.1.15"), release("0.3.0"), release("0.2.1"), release("x"),
                     release("0.1.17")},
         {"0.2.0", "0.1.17"}},
        {"sorted newest first",
         std::vector{release("0.1.17"), release("0.2.0"), release("0.1.18")},
         {"0.2.0", "0.1.18", "0.1.17"}},
        {"the offered numbers as a pre-release count",
         std::vector{release("0.2.0-rc.1"), release("0.1.17")},
         {"0.2.0-rc.1", "0.1.17"}},
        {"release before its pre-release",
         std::vector{release("0.2.0-rc.1"), release("0.2.0")},
         {"0.2.0", "0.2.0-rc.1"}},
        {"same pre-release numbers: the first stays",
         std::vector{release("0.2.0-rc.2"), release("0.2.0-rc.1")},
         {"0.2.0-rc.2"}},
        {"duplicate release: the first stays",
         std::vector{release("0.2.0", {{"first"}}), release("0.2.0", {{"second"}})},
         {"0.2.0"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versions_of(changes(offered("0.2.0"), running, c.releases)), c.expected) << c.name;

    // The table compares versions only and cannot tell which duplicate survived, so the notes are
    // looked at here.
    auto kept = changes(offered("0.2.0"), running,
                        std::vector{release("0.2.0", {{"first"}}), release("0.2.0", {{"second"}})});
    EXPECT_EQ(kept.front().notes.en, std::vector<std::string>{"first"});
    auto made = changes(offered("0.2.0", Notes{{"en"}, {"uk"}}), running, std::nullopt);
    EXPECT_EQ(made, (std::vector<Release>{{"0.2.0", "today", Notes{{"en"}, {"uk"}}}}))
        << "made from the manifest";
}

TEST(Check, changelog_takes_the_first_language_with_lines) {
    Offer offer;
    // The four entries cover both languages, English alone, no lines at all and Ukrainian alone.
    offer.changes = {release("0.3.0", Notes{{"en3"}, {"uk3"}}), release("0.2.9", Notes{{"en only"}, {}}),
                     release("0.2.8"), release("0.2.7", Notes{{}, {"uk only"}})};
    auto uk = offer.changelog(true);
    // 0.2.8 has no lines in either language and drops out, so index 2 is 0.2.7. With `true`
    // Ukrainian comes first, and 0.2.9 falls back to its English line.
    ASSERT_EQ(uk.size(), 3u);
    EXPECT_EQ(uk[0].first, "0.3.0");
    EXPECT_EQ(uk[0].second[0], "uk3");
    EXPECT_EQ(uk[1].first, "0.2.9");
    EXPECT_EQ(uk[1].second[0], "en only");
    EXPECT_EQ(uk[2].second[0], "uk only");
    // With `false` the preference turns round: 0.3.0 shows "en3" and 0.2.7 falls back to
    // Ukrainian.
    auto en = offer.changelog(false);
    ASSERT_EQ(en.size(), 3u);
    EXPECT_EQ(en[0].second[0], "en3");
    EXPECT_EQ(en[2].second[0], "uk only");
}

}  // namespace
