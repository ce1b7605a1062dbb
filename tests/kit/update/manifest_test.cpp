/*
 * Checks how manifest text becomes either a Manifest or a list of everything wrong with it. Most
 * cases start from one valid document, change a key or two and compare the full list of messages,
 * so a missing, extra or reordered message fails. Text that is not a single JSON value gives just
 * "not JSON", and another kind of value gives just "not a JSON object"; the field rules run on
 * objects alone. Separate tests cover the byte order mark, the nesting limit and the trimming of
 * notes.
 */
#include "kit/update/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using appkit_update::check::Expect;
using appkit_update::manifest::Manifest;
using appkit_update::manifest::Notes;
using Problems = std::vector<std::string>;

const Expect kExpect{"linux", "prod"};
// Only the form counts in these tests: 64 lowercase hex digits. No file is hashed.
const std::string kDigest(64, 'a');

// A document that passes every rule, with `change` merged over it (a null
// value removes the key).
std::string document(const nlohmann::json& change = nlohmann::json::object()) {
    nlohmann::json doc = {
        {"schema", 1},
        {"platform", "linux"},
        {"target", "prod"},
        {"version", "0.2.0"},
        {"file", "Velmora-0.2.0.dmg"},
        {"size", 1234},
        {"sha256", kDigest},
        {"released", "2024-05-01"},
        {"notes", {{"en", {"Faster start"}}, {"uk", {"Швидший старт"}}}},
    };
    // The merge goes into nested objects: a change to notes.en replaces that list and leaves
    // notes.uk as it was. Arrays are replaced whole, not joined.
    doc.merge_patch(change);
    return doc.dump();
}

// An empty result means the text was accepted, so callers can compare against {} or ask for
// empty().
Problems problems_of(std::string_view text) {
    auto read = Manifest::read(text, kExpect);
    if (auto* refused = std::get_if<Problems>(&read))
        return *refused;
    return {};
}

TEST(Manifest, a_valid_document_reads_with_every_field) {
    auto read = Manifest::read(document(), kExpect);
    ASSERT_TRUE(std::holds_alternative<Manifest>(read));
    const auto& m = std::get<Manifest>(read);
    EXPECT_EQ(m.schema, 1u);
    EXPECT_EQ(m.platform, "linux");
    EXPECT_EQ(m.target, "prod");
    EXPECT_EQ(m.version, "0.2.0");
    EXPECT_EQ(m.file, "Velmora-0.2.0.dmg");
    EXPECT_EQ(m.size, 1234u);
    EXPECT_EQ(m.sha256, kDigest);
    EXPECT_EQ(m.released, "2024-05-01");
    EXPECT_EQ(m.notes, (Notes{{"Faster start"}, {"Швидший старт"}}));

    // Removing both keys must not be reported, while the same absence of any required key is, as
    // the empty object in the next test shows.
    auto bare =
        Manifest::read(document({{"released", nullptr}, {"notes", nullptr}, {"extra", {1, 2}}}), kExpect);
    ASSERT_TRUE(std::holds_alternative<Manifest>(bare))
        << "released and notes have defaults; unknown keys pass";
    EXPECT_EQ(std::get<Manifest>(bare).released, "");
    EXPECT_EQ(std::get<Manifest>(bare).notes, Notes{});
}

TEST(Manifest, every_broken_rule_is_reported_in_order) {
    struct Case {
        const char* name;
        // document() dumps compact JSON, so index 1 is right behind the opening brace. The notes
        // rows that use insert first remove the key and then put raw text there; its trailing
        // comma joins it to the next key.
        std::string text;
        // Messages come in a fixed order, schema first and notes after sha256, whatever the order
        // of keys in the text. A wrong type counts like a wrong value: 1.0 is refused as schema
        // although it equals 1.
        Problems expected;
    };
    // 18446744073709551616 is 2 to the 64th, one more than an unsigned 64-bit integer can hold, so
    // the parser does not read it as an integer. That row is raw text with no other key, which is
    // why all seven messages appear.
    const Case cases[] = {
        {"an array", "[1, 2]", {"not a JSON object"}},
        {"a string", R"("manifest")", {"not a JSON object"}},
        {"a number", "5", {"not a JSON object"}},
        {"an empty object",
         "{}",
         {"schema is not 1", "platform is not linux", "built for another target than prod",
          "version does not parse", "file is not a plain file name", "size is not a positive integer",
          "sha256 is not 64 lowercase hex digits"}},
        {"schema 1.0", document({{"schema", 1.0}}), {"schema is not 1"}},
        {"schema as text", document({{"schema", "1"}}), {"schema is not 1"}},
        {"schema 2", document({{"schema", 2}}), {"schema is not 1"}},
        {"platform in another case", document({{"platform", "Linux"}}), {"platform is not linux"}},
        {"platform with a space", document({{"platform", "linux "}}), {"platform is not linux"}},
        {"another target", document({{"target", "beta"}}), {"built for another target than prod"}},
        {"version with a fourth number", document({{"version", "0.2.0.1"}}), {"version does not parse"}},
        {"version as a number", document({{"version", 2}}), {"version does not parse"}},
        {"file leaving the folder",
         document({{"file", "../Velmora.dmg"}}),
         {"file is not a plain file name"}},
        {"file with a slash", document({{"file", "a/b.dmg"}}), {"file is not a plain file name"}},
        {"file starting with a dot", document({{"file", ".hidden.dmg"}}), {"file is not a plain file name"}},
        {"file starting with a dash", document({{"file", "-rf.dmg"}}), {"file is not a plain file name"}},
        {"file with two dots inside", document({{"file", "a..dmg"}}), {"file is not a plain file name"}},
        {"file with a byte above 127", document({{"file", "Вел.dmg"}}), {"file is not a plain file name"}},
        {"file empty", document({{"file", ""}}), {"file is not a plain file name"}},
        {"size 0", document({{"size", 0}}), {"size is not a positive integer"}},
        {"size negative", document({{"size", -5}}), {"size is not a positive integer"}},
        {"size fractional", document({{"size", 1.5}}), {"size is not a positive integer"}},
        {"size as text", document({{"size", "123"}}), {"size is not a positive integer"}},
        {"size past 64 bits",
         R"({"size": 18446744073709551616})",
         {"schema is not 1", "platform is not linux", "built for another target than prod",
          "version does not parse", "file is not a plain file name", "size is not a positive integer",
          "sha256 is not 64 lowercase hex digits"}},
        {"sha256 uppercase",
         document({{"sha256", std::string(64, 'A')}}),
         {"sha256 is not 64 lowercase hex digits"}},
        {"sha256 of 63",
         document({{"sha256", std::string(63, 'a')}}),
         {"sha256 is not 64 lowercase hex digits"}},
        {"sha256 of 65",
         document({{"sha256", std::string(65, 'a')}}),
         {"sha256 is not 64 lowercase hex digits"}},
        {"notes as an array",
         document({{"notes", nullptr}}).insert(1, R"("notes": [],)"),
         {"notes is not an object"}},
        {"both notes lists broken",
         document({{"notes", {{"en", "text"}, {"uk", {"a", 1}}}}}),
         {"notes.en is not a list of strings", "notes.uk is not a list of strings"}},
        {"several rules at once",
         document({{"schema", 0}, {"file", "x/y"}, {"notes", 7}}),
         {"schema is not 1", "file is not a plain file name", "notes is not an object"}},
        {"released of another type",
         document({{"released", 5}}),
         {"released: invalid type number, expected a string"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems_of(c.text), c.expected) << c.name;
}

TEST(Manifest, good_names_and_empty_notes_pass) {
    // A name may start with a digit, needs no extension and may hold several single dots; two dots
    // in a row are refused in the table above.
    for (const char* name : {"Velmora_0.2.0.beta.dmg", "9lives", "A-b_c.d.e"})
        EXPECT_TRUE(problems_of(document({{"file", name}})).empty()) << name;
    // An empty notes object gives the same result as no notes at all.
    auto read = Manifest::read(document({{"notes", nullptr}}).insert(1, R"("notes": {},)"), kExpect);
    ASSERT_TRUE(std::holds_alternative<Manifest>(read));
    EXPECT_EQ(std::get<Manifest>(read).notes, Notes{});
}

TEST(Manifest, byte_order_mark_only_in_front_and_nothing_after_the_object) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_TRUE(problems_of(bom + document()).empty());
    EXPECT_TRUE(problems_of(document() + "\n\r\n\t ").empty()) << "trailing white space is fine";
    const Problems not_json{"not JSON"};
    // With a space in front the mark is no longer at the very start, and JSON does not count it as
    // white space.
    EXPECT_EQ(problems_of(" " + bom + document()), not_json);
    EXPECT_EQ(problems_of(document() + bom), not_json);
    EXPECT_EQ(problems_of(document() + document()), not_json);
    EXPECT_EQ(problems_of(document() + "x"), not_json);
}

// Texts of the kind a conformance suite refuses: each is not one JSON value.
TEST(Manifest, invalid_json_texts_are_not_json) {
    // Depth is limited to 128, so 129 balanced brackets fail. Strings with a zero byte are built
    // with an explicit length, because a plain literal would stop at that byte and "[1]" would
    // become valid. Form feed and vertical tab are not JSON white space. Among the byte rows are
    // an overlong form (C0 AF), an encoded surrogate (ED A0 80) and a lead byte beyond Unicode
    // (F5). 1e400 is well formed but too large for a double.
    const std::string invalid[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[\"a\\x\"]",
        "[\"\t\"]",
        "[\"a\"",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[+1]",
        "[-]",
        "[0x10]",
        "[NaN]",
        "[Infinity]",
        "[1e400]",
        "[tru]",
        "[True]",
        "[nul]",
        "[\"\\u12\"]",
        "[\"\\ud800\"]",
        "[\"\xC3\x28\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xF5\x80\x80\x80\"]",
        std::string("[1]\0", 4),
        std::string("{}\0{\"schema\": 1}", 16),
        std::string("[\"a\0b\"]", 7),
        "[1] [2]",
        "// comment\n{}",
        "{} /* comment */",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        std::string(129, '[') + std::string(129, ']'),
        std::string(100000, '['),
        "\x0c{}",
        "{}\x0b",
    };
    // The whole list is compared, so no field message may join "not JSON". The printed text is cut
    // to 40 bytes since one entry is 100,000 long.
    for (const auto& text : invalid)
        EXPECT_EQ(problems_of(text), Problems{"not JSON"}) << '"' << text.substr(0, 40) << '"';
    // 128 levels still read (and are then not a manifest object).
    EXPECT_EQ(problems_of(std::string(128, '[') + std::string(128, ']')), Problems{"not a JSON object"});
}

TEST(Manifest, notes_lines_are_trimmed_and_empty_ones_dropped) {
    // C2 A0 is a no-break space and E3 80 80 an ideographic space, both trimmed like plain ones.
    // Entries that are empty after trimming go, so five lines become three, in their old order.
    const Notes raw{{"  word  ", "", "\t", "\xC2\xA0kept\xE3\x80\x80", "last"}, {" один "}};
    EXPECT_EQ(raw.cleaned(), (Notes{{"word", "kept", "last"}, {"один"}}));
    // Manifest::read cleans the notes itself, so callers need not. The patch replaces only the
    // English list; the Ukrainian line comes from the base document.
    auto read = Manifest::read(document({{"notes", {{"en", {"  word  ", "", "\t"}}}}}), kExpect);
    ASSERT_TRUE(std::holds_alternative<Manifest>(read));
    EXPECT_EQ(std::get<Manifest>(read).notes, (Notes{{"word"}, {"Швидший старт"}}));
}

}  // namespace
