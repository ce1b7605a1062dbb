// Small text helpers shared by the settings reader and writer, the clock-time
// parser and the application: UTF-8 validity, trimming of Unicode white space
// and JSON string quoting.
#pragma once

#include <string>
#include <string_view>

namespace velmora_core::schedule {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white-space characters at either end.
std::string_view trim_unicode_space(std::string_view text);

// Appends `text` as a JSON string: quotation mark, backslash and control
// characters escaped, every other byte as it stands.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velmora_core::schedule
