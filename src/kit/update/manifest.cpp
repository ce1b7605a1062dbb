/*
 * Turns the text of a manifest into a Manifest or a list of complaints, in three stages: the text
 * is parsed as JSON, problems() checks the value against the expected platform and target, and
 * decode() copies the members out. The order matters, because decode() dereferences and converts
 * most members without checks of its own and relies on problems() having found nothing. The
 * "released" member is the exception: problems() does not look at it, so decode() can still refuse
 * the document.
 */
#include "kit/update/manifest.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text/text.hpp"
#include "kit/update/json.hpp"
#include "kit/update/version.hpp"

namespace appkit_update::manifest {

namespace {

using Json = nlohmann::json;

// Compares the ranges by hand, so the answer does not depend on the locale and the bytes of
// multi-byte UTF-8 characters are refused.
bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Not empty, starting with a letter or digit, only letters, digits, ".", "-"
// and "_", and no "..": so it never names a folder, a parent or a hidden file.
bool is_plain_file_name(std::string_view name) {
    // The empty check must come first, since front() on an empty view is undefined. ".hidden" and
    // "-x" fail on their first character; "a..b" passes the character rule below and is caught
    // only by the search for "..".
    if (name.empty() || !is_ascii_alnum(name.front()) || name.find("..") != std::string_view::npos)
        return false;
    return std::ranges::all_of(name,
                               [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool is_sha256_text(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The member `key` of the object `value` when it is a string.
const std::string* string_member(const Json& value, const char* key) {
    auto found = value.find(key);
    // Null stands both for a missing member and for one of another type. The pointer leads into
    // `value`, so it is good only as long as that document lives.
    return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// An empty array passes, because all_of holds when there are no items.
bool is_list_of_strings(const Json& value) {
    return value.is_array() && std::ranges::all_of(value, [](const Json& item) { return item.is_string(); });
}

// A missing key gives an empty list. get<std::string>() throws on any other type, so
// is_list_of_strings() must have accepted the member before.
std::vector<std::string> strings_of(const Json& object, const char* key) {
    std::vector<std::string> lines;
    if (auto found = object.find(key); found != object.end()) {
        for (const Json& item : *found)
            lines.push_back(item.get<std::string>());
    }
    return lines;
}

std::vector<std::string> cleaned_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        auto trimmed = velmora_core::text::trim_unicode_space(line);
        if (!trimmed.empty())
            kept.emplace_back(trimmed);
    }
    return kept;
}

// Decodes a document that broke no rule; only "released" can still fail.
ReadResult decode(const Json& value) {
    Manifest manifest;
    // problems() accepts no other schema than 1, so the number is not read again.
    manifest.schema = 1;
    manifest.platform = *string_member(value, "platform");
    manifest.target = *string_member(value, "target");
    manifest.version = *string_member(value, "version");
    manifest.file = *string_member(value, "file");
    manifest.size = value.at("size").get<std::uint64_t>();
    manifest.sha256 = *string_member(value, "sha256");
    // A null counts as present: {"released": null} is refused with "released: invalid type null,
    // expected a string".
    if (auto released = value.find("released"); released != value.end()) {
        if (!released->is_string())
            return std::vector<std::string>{"released: invalid type " + std::string(released->type_name()) +
                                            ", expected a string"};
        manifest.released = released->get<std::string>();
    }
    if (auto notes = value.find("notes"); notes != value.end())
        manifest.notes = Notes{strings_of(*notes, "en"), strings_of(*notes, "uk")};
    manifest.notes = manifest.notes.cleaned();
    return manifest;
}

}  // namespace

Notes Notes::cleaned() const {
    return Notes{cleaned_lines(en), cleaned_lines(uk)};
}

std::vector<std::string> problems(const Json& value, const check::Expect& expect) {
    // Stops here, as every lookup below would miss and bury the real cause under complaints about
    // single members.
    if (!value.is_object())
        return {"not a JSON object"};
    std::vector<std::string> found;
    auto schema = value.find("schema");
    // The type test refuses 1.0, which is stored as a float yet would compare equal to 1.
    if (schema == value.end() || !schema->is_number_integer() || *schema != 1)
        found.emplace_back("schema is not 1");
    auto platform = string_member(value, "platform");
    if (!platform || *platform != expect.platform)
        found.push_back("platform is not " + expect.platform);
    auto target = string_member(value, "target");
    if (!target || *target != expect.target)
        found.push_back("built for another target than " + expect.target);
    // The parsed Version only serves as a test and is dropped; the Manifest keeps the text.
    auto version = string_member(value, "version");
    if (!version || !version::Version::parse(*version))
        found.emplace_back("version does not parse");
    auto file = string_member(value, "file");
    if (!file || !is_plain_file_name(*file))
        found.emplace_back("file is not a plain file name");
    // Negative integers are stored signed and fractions as floats; only a
    // positive integer that fits 64 bits is kept unsigned.
    auto size = value.find("size");
    // Zero is stored unsigned as well, so it needs a test of its own.
    if (size == value.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
        found.emplace_back("size is not a positive integer");
    auto sha256 = string_member(value, "sha256");
    if (!sha256 || !is_sha256_text(*sha256))
        found.emplace_back("sha256 is not 64 lowercase hex digits");
    if (auto notes = value.find("notes"); notes != value.end()) {
        if (notes->is_object()) {
            for (const char* language : {"en", "uk"}) {
                auto lines = notes->find(language);
                // A language that is absent is accepted and later decodes to an empty list; other
                // keys in "notes" are not looked at.
                if (lines != notes->end() && !is_list_of_strings(*lines))
                    found.push_back(std::string("notes.") + language + " is not a list of strings");
            }
        } else {
            found.emplace_back("notes is not an object");
        }
    }
    return found;
}

ReadResult Manifest::read(std::string_view text, const check::Expect& expect) {
    auto value = appkit_update::json::parse(text);
    if (!value)
        return std::vector<std::string>{"not JSON"};
    if (auto broken = problems(*value, expect); !broken.empty())
        return broken;
    return decode(*value);
}

}  // namespace appkit_update::manifest
