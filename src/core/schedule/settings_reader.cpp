// The strict reader of settings.json. nlohmann/json checks the JSON syntax and
// UTF-8 in a SAX pass; the handler decodes the document by its rules as the
// values arrive and keeps nothing else: a value under an unknown key is
// skipped as it is read, so it costs no memory beyond the parser's own state
// (a settings.json of any size costs what its known values do). The handler
// also sees repeated keys, which nlohmann's own tree would merge, and stops
// beyond 128 levels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/schedule/settings.hpp"

namespace velmora_core::schedule {

namespace {

constexpr std::size_t kMaxDepth = 128;

// A byte iterator that tells the reader how far the JSON lexer has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
    const char& operator*() const { return *at_; }
    CountingIterator& operator++() {
        *cursor_ = ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    const char** cursor_;
};

// "line L column C" of the byte before `offset` (the last one the lexer read).
std::string position_text(std::string_view text, std::size_t offset) {
    const std::size_t at = offset == 0 ? 0 : std::min(offset, text.size()) - 1;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

// One value as the lexer hands it over; containers arrive as their opening.
struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Fraction, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t number = 0;     // Unsigned only
    std::string* text = nullptr;  // String only
    bool container() const { return kind == Kind::Array || kind == Kind::Object; }
};

constexpr std::size_t kFieldCount = 6;
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "inserts", "idle", "insert_fit", "rewind_at_end", "insert_muted", "check_updates"};
constexpr std::array<std::string_view, 4> kInsertFields = {"enabled", "time", "builtin", "path"};

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view key) {
    std::size_t i = 0;
    while (i < N && names[i] != key) {
        ++i;
    }
    return i;
}

// Decodes the document while nlohmann reads it. Every handler returns false
// after recording the first fault, which stops the parse.
class Reader {
public:
    using json = nlohmann::json;

    Reader(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

    bool null() { return value({.kind = Value::Kind::Null}); }
    bool boolean(bool b) { return value({.kind = Value::Kind::Bool, .boolean = b}); }
    bool number_integer(json::number_integer_t) { return value({.kind = Value::Kind::Negative}); }
    bool number_unsigned(json::number_unsigned_t n) {
        return value({.kind = Value::Kind::Unsigned, .number = n});
    }
    bool number_float(json::number_float_t, const std::string&) {
        return value({.kind = Value::Kind::Fraction});
    }
    bool string(std::string& text) { return value({.kind = Value::Kind::String, .text = &text}); }
    bool binary(json::binary_t&) { return fail_here("binary values are not JSON"); }
    bool start_object(std::size_t) { return open() && value({.kind = Value::Kind::Object}); }
    bool start_array(std::size_t) { return open() && value({.kind = Value::Kind::Array}); }
    bool key(std::string& name) { return key_of(name); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        // Drop nlohmann's "[json.exception...] " tag; its syntax errors already
        // carry line and column, its number errors do not.
        std::string_view message = error.what();
        if (message.starts_with('[')) {
            message.remove_prefix(std::min(message.size(), message.find("] ") + 2));
        }
        error_ = message;
        if (error_.find(" at line ") == std::string::npos) {
            error_ += position_text(text_, position);
        }
        return false;
    }

    Settings& settings() { return settings_; }
    const std::string& error() const { return error_; }

private:
    // An open container and what its values are for.
    struct Frame {
        enum class Kind : std::uint8_t { Settings, SettingsArray, Inserts, Insert, InsertArray, Enum, Skip };
        static constexpr std::size_t kSkip = SIZE_MAX;          // the next member is skipped
        static constexpr std::size_t kRepeated = SIZE_MAX - 1;  // the next member repeats a key
        Kind kind = Kind::Skip;
        std::size_t offset = 0;      // where it opened, for faults of the whole
        std::size_t count = 0;       // values so far (arrays), keys so far (Enum)
        std::size_t member = kSkip;  // objects: the field of the value to come
        std::uint8_t seen = 0;       // objects: one bit per field given
        std::size_t field = 0;       // Enum: the settings field it is for
        bool null_value = false;     // Enum: its one member's value was null
        std::size_t depth = 0;       // Skip: containers open inside it
    };

    std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    bool fail_at(std::size_t offset, const std::string& message) {
        error_ = message + position_text(text_, offset);
        return false;
    }
    bool fail_here(const std::string& message) { return fail_at(offset(), message); }

    bool open() {
        if (depth_ == kMaxDepth) {
            return fail_here("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        ++depth_;
        return true;
    }
    void push(Frame::Kind kind, std::size_t field = 0) {
        frames_.push_back(Frame{.kind = kind, .offset = offset(), .field = field});
    }

    // Places one value (or the opening of a container) where the document's
    // rules say it goes.
    bool value(const Value& v) {
        if (frames_.empty()) {
            if (done_) {
                return true;  // nlohmann itself refuses anything after the document
            }
            done_ = true;
            if (v.kind == Value::Kind::Object) {
                push(Frame::Kind::Settings);
                return true;
            }
            if (v.kind == Value::Kind::Array) {
                push(Frame::Kind::SettingsArray);
                return true;
            }
            return fail_here("settings must be a JSON object or array");
        }
        Frame& top = frames_.back();
        switch (top.kind) {
            case Frame::Kind::Skip:
                if (v.container()) {
                    ++top.depth;
                }
                return true;
            case Frame::Kind::Settings:
            case Frame::Kind::Insert:
                return member_value(top, v);
            case Frame::Kind::SettingsArray:
                if (top.count == kFieldCount) {
                    return fail_at(top.offset, "a settings array holds at most six values");
                }
                return settings_field(top.count++, v);
            case Frame::Kind::Inserts:
                if (v.kind == Value::Kind::Object) {
                    insert_ = Insert{};
                    push(Frame::Kind::Insert);
                    return true;
                }
                if (v.kind == Value::Kind::Array) {
                    insert_ = Insert{};
                    push(Frame::Kind::InsertArray);
                    return true;
                }
                return fail_here("an insert must be an object or an array");
            case Frame::Kind::InsertArray:
                if (top.count == kInsertFields.size()) {
                    return fail_at(top.offset, "an insert array holds two to four values");
                }
                return insert_field(top.count++, v);
            case Frame::Kind::Enum:
                if (v.kind != Value::Kind::Null) {
                    return fail_enum(top);
                }
                top.null_value = true;
                return true;
        }
        return true;
    }

    bool member_value(Frame& object, const Value& v) {
        const std::size_t member = std::exchange(object.member, Frame::kSkip);
        if (member == Frame::kSkip) {
            if (v.container()) {
                push(Frame::Kind::Skip);  // unknown key: skipped whatever its value
            }
            return true;
        }
        if (member == Frame::kRepeated) {
            return fail_here("duplicate field `" + repeated_ + "`");
        }
        return object.kind == Frame::Kind::Settings ? settings_field(member, v) : insert_field(member, v);
    }

    bool key_of(const std::string& name) {
        Frame& top = frames_.back();
        switch (top.kind) {
            case Frame::Kind::Settings:
                return member_key(top, index_of(kFields, name), kFieldCount, name);
            case Frame::Kind::Insert:
                return member_key(top, index_of(kInsertFields, name), kInsertFields.size(), name);
            case Frame::Kind::Enum:
                if (++top.count > 1) {
                    return fail_enum(top);
                }
                enum_name_ = name;
                return true;
            default:
                return true;
        }
    }

    bool member_key(Frame& object, std::size_t field, std::size_t fields, const std::string& name) {
        if (field == fields) {
            object.member = Frame::kSkip;
        } else if ((object.seen >> field) & 1U) {
            object.member = Frame::kRepeated;
            repeated_ = name;
        } else {
            object.seen = static_cast<std::uint8_t>(object.seen | (1U << field));
            object.member = field;
        }
        return true;
    }

    bool close() {
        --depth_;
        Frame& top = frames_.back();
        switch (top.kind) {
            case Frame::Kind::Skip:
                if (top.depth > 0) {
                    --top.depth;
                    return true;
                }
                break;
            case Frame::Kind::Insert:
                if ((top.seen & 1U) == 0) {
                    return fail_at(top.offset, "missing field `enabled`");
                }
                if ((top.seen & 2U) == 0) {
                    return fail_at(top.offset, "missing field `time`");
                }
                settings_.inserts.push_back(std::move(insert_));
                break;
            case Frame::Kind::InsertArray:
                if (top.count < 2) {
                    return fail_at(top.offset, "an insert array holds two to four values");
                }
                settings_.inserts.push_back(std::move(insert_));
                break;
            case Frame::Kind::Enum:
                if (top.count != 1 || !top.null_value || !set_enum(top.field, enum_name_)) {
                    return fail_enum(top);
                }
                break;
            default:
                break;
        }
        frames_.pop_back();
        return true;
    }

    bool settings_field(std::size_t field, const Value& v) {
        switch (field) {
            case 0:
                if (v.kind != Value::Kind::Array) {
                    return fail_here("`inserts` must be an array");
                }
                push(Frame::Kind::Inserts);
                return true;
            case 1:
            case 2:
                if (v.kind == Value::Kind::Object) {
                    push(Frame::Kind::Enum, field);
                    return true;
                }
                if (v.kind == Value::Kind::String && set_enum(field, *v.text)) {
                    return true;
                }
                return fail_at(offset(), enum_expectation(field));
            case 3:
                return boolean(v, "rewind_at_end", settings_.rewind_at_end);
            case 4:
                return boolean(v, "insert_muted", settings_.insert_muted);
            default:
                return boolean(v, "check_updates", settings_.check_updates);
        }
    }

    bool insert_field(std::size_t field, const Value& v) {
        switch (field) {
            case 0:
                return boolean(v, "enabled", insert_.enabled);
            case 1:
                if (v.kind != Value::Kind::Unsigned || v.number > UINT32_MAX) {
                    return fail_here("`time` must be an integer from 0 to 4294967295");
                }
                insert_.time = static_cast<std::uint32_t>(v.number);
                return true;
            case 2:
                return boolean(v, "builtin", insert_.builtin);
            default:
                if (v.kind != Value::Kind::String) {
                    return fail_here("`path` must be a string");
                }
                insert_.path = std::filesystem::path(std::move(*v.text));
                return true;
        }
    }

    bool boolean(const Value& v, std::string_view name, bool& out) {
        if (v.kind != Value::Kind::Bool) {
            return fail_here("`" + std::string(name) + "` must be true or false");
        }
        out = v.boolean;
        return true;
    }

    // "Name", or {"Name": null}, the general form of an enumeration value.
    bool set_enum(std::size_t field, std::string_view name) {
        const std::array<std::string_view, 2> names = field == 1
                                                          ? std::array<std::string_view, 2>{"Show", "Skip"}
                                                          : std::array<std::string_view, 2>{"Fit", "Fill"};
        const std::size_t i = index_of(names, name);
        if (i == names.size()) {
            return false;
        }
        if (field == 1) {
            settings_.idle = static_cast<Idle>(i);
        } else {
            settings_.insert_fit = static_cast<InsertFit>(i);
        }
        return true;
    }
    static std::string enum_expectation(std::size_t field) {
        return field == 1 ? "expected \"Show\" or \"Skip\"" : "expected \"Fit\" or \"Fill\"";
    }
    bool fail_enum(const Frame& frame) { return fail_at(frame.offset, enum_expectation(frame.field)); }

    std::string_view text_;
    const char** cursor_;
    std::vector<Frame>
        frames_;             // the containers still open, outermost first; one Skip stands for all below it
    std::size_t depth_ = 0;  // every open container, skipped ones included
    bool done_ = false;      // the document's value has begun
    Settings settings_;
    Insert insert_;          // the insert being read
    std::string enum_name_;  // the key of the enumeration object being read
    std::string repeated_;   // the key repeated, for its message
    std::string error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

SettingsOrError Settings::from_json(std::string_view text) {
    // nlohmann would skip a byte-order mark and stop quietly at a NUL byte; both
    // make the text something other than one JSON value.
    if (text.starts_with(kByteOrderMark)) {
        return std::string("byte-order mark before the document at line 1 column 1");
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return "NUL byte in the text" + position_text(text, nul + 1);
    }
    const char* cursor = text.data();
    Reader reader(text, &cursor);
    const CountingIterator first(text.data(), &cursor);
    const CountingIterator last(text.data() + text.size(), &cursor);
    if (!nlohmann::json::sax_parse(first, last, &reader)) {
        return reader.error();
    }
    return std::move(reader.settings());
}

}  // namespace velmora_core::schedule
