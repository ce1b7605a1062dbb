// Small text helpers shared by the schedule library, the kits and the
// application: UTF-8 decoding, checking and repair, trimming of Unicode white
// space and JSON string quoting. No dependency beyond the standard library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_core::text {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The code point of the well-formed UTF-8 sequence that starts at `at`, with
// `at` moved past it; none, and `at` left as it was, when none starts there.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// `bytes` as UTF-8 text for people to read: each byte that starts no
// well-formed sequence becomes U+FFFD, so nothing is silently dropped.
std::string repair_utf8(std::string_view bytes);

// `text` without the Unicode white-space characters at either end.
std::string_view trim_unicode_space(std::string_view text);

// `text` with the ASCII capitals A to Z made small; every other byte as it
// stands, so UTF-8 text stays UTF-8. For the protocols' case-blind words.
std::string ascii_lowercase(std::string_view text);

// Appends `text` as a JSON string: quotation mark, backslash and control
// characters escaped, every other byte as it stands.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velmora_core::text
