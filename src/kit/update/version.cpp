/*
 * Splits version text into three numbers and an optional label, and compares two such versions.
 * parse() trims the text, cuts it at the first "-", checks the label and passes each numeric piece
 * through number(); a failure at any step gives no Version at all. The comparison looks at the
 * numbers first and at the presence of a label only when they tie.
 */
#include "kit/update/version.hpp"

#include <algorithm>
#include <tuple>

namespace appkit_update::version {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_label_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// A non-empty run of ASCII digits that fits 64 bits unsigned.
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 the digit 5 still fits, giving UINT64_MAX, while for 6 the limit
        // drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    text = trim_spaces_and_tabs(text);
    Version version;
    std::string_view core = text;
    // Only the first "-" cuts: "1.5.0-beta-2" gives the label "beta-2".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        const std::string_view label = text.substr(dash + 1);
        if (label.empty() || !std::ranges::all_of(label, is_label_char))
            return std::nullopt;
        version.pre = std::string(label);
        core = text.substr(0, dash);
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        const bool last = i == 2;
        // The last piece runs to the end; a further "." makes a fourth piece.
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        const auto piece = number(core.substr(0, dot));
        if (!piece)
            return std::nullopt;
        *parts[i] = *piece;
        core = last ? std::string_view() : core.substr(dot + 1);
    }
    return version;
}

bool Version::is_newer_than(const Version& other) const {
    const auto mine = std::tie(major, minor, patch);
    const auto theirs = std::tie(other.major, other.minor, other.patch);
    if (mine != theirs)
        return mine > theirs;
    // 1.5.0 is newer than 1.5.0-beta.2; the reverse, and beta.2 against beta.1, give false.
    return !pre && other.pre;
}

}  // namespace appkit_update::version
