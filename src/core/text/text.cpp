/*
 * Decodes UTF-8 strictly and offers small text helpers on or beside that decoder. next_code_point
 * alone decides which byte sequences are well formed: is_valid_utf8 stops at its first refusal,
 * while repair_utf8 puts in a mark and goes on. Trimming, lowercasing and JSON quoting work on
 * bytes and leave checking to the caller, so malformed input passes through them unreported.
 */
#include "core/text/text.hpp"

#include <array>
#include <cstdint>

namespace velmora_core::text {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    if (at >= text.size())
        return std::nullopt;
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;   // bounds of the second byte, narrowed to rule
    std::uint8_t high = 0xBF;  // out overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by 80 to 9F would spell a value below U+0800, and ED followed by A0 or more
        // a surrogate: ED A0 80 would be U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return std::nullopt;
    }
    // The length test comes first, so the second byte is read only when it lies inside the text.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return std::nullopt;
    // Keeps the lead byte's payload bits: the masks are 1F, 0F and 07 for lengths 2, 3 and 4. E2
    // 82 AC gives 2, then 0x82, then 0x20AC, the euro sign.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF)
            return std::nullopt;
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    at += length;
    return code;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!next_code_point(text, at))
            return false;
    }
    return true;
}

std::string repair_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t begin = at;
        if (next_code_point(bytes, at)) {
            text.append(bytes.substr(begin, at - begin));
        } else {
            text += "\xEF\xBF\xBD";
            // A refusal leaves `at` unmoved, so without this step the loop would not end. A
            // cut-off E2 82 at the end yields two marks, one per byte.
            ++at;
        }
    }
    return text;
}

namespace {

// Every character with the Unicode White_Space property, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kUnicodeSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_space_length(std::string_view text) {
    for (std::string_view space : kUnicodeSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// A suffix match cannot begin inside another character of well-formed text, since each entry
// starts with an ASCII or lead byte.
std::size_t trailing_space_length(std::string_view text) {
    for (std::string_view space : kUnicodeSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // One character goes per pass; a length of 0 means no match and ends the loop. Text of nothing
    // but spaces is emptied here.
    while (std::size_t n = leading_space_length(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_space_length(text)) {
        text.remove_suffix(n);
    }
    return text;
}

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
        // below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace velmora_core::text
