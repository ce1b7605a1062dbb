// An independent check of JSON text by the grammar of RFC 8259, written apart
// from the settings reader so the fuzz target can test that reader against it:
// one value, only space, tab, CR and LF around it, well-formed UTF-8 in strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora_fuzz {

// A recursive-descent pass over the text that builds nothing: one cursor moves forward and the
// deepest container level reached is kept beside it. value picks a rule from the next byte, and
// container calls back into value one level deeper for each member. A rule starts with the cursor
// on its first byte and returns false on a breach, leaving the cursor where it stopped, because
// depth_of then gives up the whole pass. Whitespace is skipped in depth_of and container, never
// inside the scalar rules.
class StrictJson {
public:
    // The deepest nesting of arrays and objects when `text` is one JSON value;
    // none when it is not (or nests beyond `kGiveUpDepth`).
    static std::optional<std::size_t> depth_of(std::string_view text) {
        StrictJson json(text);
        json.space();
        // Only containers record a depth, so `7` gives 0, `[]` gives 1 and `[[1]]` gives 2.
        if (!json.value(1)) {
            return std::nullopt;
        }
        json.space();
        // Whatever is left after the closing whitespace is a second value or stray text, as in `1
        // 2`.
        if (json.at_ != text.size()) {
            return std::nullopt;
        }
        return json.deepest_;
    }

private:
    // value and container call each other once per level, so this bounds the stack on a long run
    // of opening brackets. Level 1000 still passes and level 1001 is refused.
    static constexpr std::size_t kGiveUpDepth = 1000;

    explicit StrictJson(std::string_view text) : text_(text) {}

    bool more() const { return at_ < text_.size(); }
    // Gives 0 at the end, which no rule takes as a match, so callers may compare without asking
    // more() first. The cast keeps bytes from 0x80 up positive for the range checks.
    unsigned char peek() const { return more() ? static_cast<unsigned char>(text_[at_]) : 0; }
    bool eat(char c) {
        if (more() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
            ++at_;
        }
    }
    bool literal(std::string_view word) {
        // substr shortens itself near the end, so a cut-off `tru` simply compares unequal. `truex`
        // passes here and fails at the caller's next check.
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }
    std::size_t digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        return at_ - start;
    }

    bool value(std::size_t depth) {
        if (!more()) {
            return false;
        }
        switch (peek()) {
            case '{':
                return container(depth, '}', true);
            case '[':
                return container(depth, ']', false);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            // Bytes that can begin no value land here as well; number finds no digit and refuses
            // them.
            default:
                return number();
        }
    }

    bool container(std::size_t depth, char close, bool object) {
        if (depth > kGiveUpDepth) {
            return false;
        }
        deepest_ = depth > deepest_ ? depth : deepest_;
        ++at_;
        space();
        // An empty container is settled before the loop, so `[1,]` fails: after the comma, value
        // meets the `]`.
        if (eat(close)) {
            return true;
        }
        while (true) {
            if (object) {
                // string() steps over its first byte without looking at it, so the quote has to be
                // checked here.
                if (peek() != '"' || !string()) {
                    return false;
                }
                space();
                if (!eat(':')) {
                    return false;
                }
                space();
            }
            if (!value(depth + 1)) {
                return false;
            }
            space();
            if (eat(close)) {
                return true;
            }
            if (!eat(',')) {
                return false;
            }
            space();
        }
    }

    bool number() {
        eat('-');
        // For `01` the cursor stops on the 1, which the caller then refuses.
        if (eat('0')) {
            // no further digits after a leading zero
        } else if (digits() == 0) {
            return false;
        }
        if (eat('.') && digits() == 0) {
            return false;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) {
                eat('-');
            }
            if (digits() == 0) {
                return false;
            }
        }
        return true;
    }

    bool string() {
        ++at_;
        while (more()) {
            const unsigned char c = peek();
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++at_;
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8_sequence()) {
                    return false;
                }
            } else {
                ++at_;
            }
        }
        return false;
    }

    bool escape() {
        if (!more()) {
            return false;
        }
        const char c = text_[at_++];
        if (c == 'u') {
            for (int i = 0; i < 4; ++i) {
                const unsigned char h = peek();
                const bool hex = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                if (!hex) {
                    return false;
                }
                ++at_;
            }
            return true;
        }
        return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    }

    // One multi-byte UTF-8 character by its code point (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    bool utf8_sequence() {
        const unsigned char lead = peek();
        std::size_t length = 0;
        std::uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The cursor is still inside the text, so the subtraction cannot wrap, and the indexing
        // below stays in range.
        if (text_.size() - at_ < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, so the first two entries are never used. E2 82 AC gives 0x20AC, above
        // 0x800, and passes; C0 80 gives 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at_ += length;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t deepest_ = 0;
};

}  // namespace velmora_fuzz
