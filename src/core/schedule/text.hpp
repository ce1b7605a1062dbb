// Small text helpers shared by the settings reader, the clock-time parser and
// the application's clock: UTF-8 validity and trimming of Unicode white space.
#pragma once

#include <string_view>

namespace velmora_core::schedule {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white-space characters at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velmora_core::schedule
