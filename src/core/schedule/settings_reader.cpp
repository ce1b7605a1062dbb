// The strict reader of settings.json. nlohmann/json checks the JSON syntax and
// UTF-8 through a SAX pass that builds a small tree of our own: unlike its DOM,
// the tree keeps repeated keys and the position of every value, and the pass
// stops beyond 128 levels. The tree is then decoded by the document's rules.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/schedule/settings.hpp"

namespace velmora_core::schedule {

namespace {

constexpr std::size_t kMaxDepth = 128;

// One JSON value as read. Objects keep their members in order, repeats included.
struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Fraction, String, Array, Object };
    Kind kind = Kind::Null;
    std::size_t offset = 0;  // bytes of the text read when the value was seen
    bool boolean = false;
    std::uint64_t number = 0;       // Unsigned only
    std::string text;               // String only
    std::vector<std::string> keys;  // Object only, parallel to `items`
    std::vector<Node> items;        // Array items or Object member values
};

// A byte iterator that tells the tree builder how far the JSON lexer has read.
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

class TreeBuilder {
public:
    using json = nlohmann::json;

    TreeBuilder(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

    bool null() { return add(Node{.kind = Node::Kind::Null}); }
    bool boolean(bool value) { return add(Node{.kind = Node::Kind::Bool, .boolean = value}); }
    bool number_integer(json::number_integer_t) { return add(Node{.kind = Node::Kind::Negative}); }
    bool number_unsigned(json::number_unsigned_t value) {
        return add(Node{.kind = Node::Kind::Unsigned, .number = value});
    }
    bool number_float(json::number_float_t, const std::string&) {
        return add(Node{.kind = Node::Kind::Fraction});
    }
    bool string(std::string& value) {
        return add(Node{.kind = Node::Kind::String, .text = std::move(value)});
    }
    bool binary(json::binary_t&) { return fail_here("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool key(std::string& value) {
        open_.back()->keys.push_back(std::move(value));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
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

    Node& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    // Places a finished or newly opened value: as the root, an array item or a member value.
    Node* place(Node node) {
        node.offset = offset();
        if (open_.empty()) {
            root_ = std::move(node);
            return &root_;
        }
        open_.back()->items.push_back(std::move(node));
        return &open_.back()->items.back();
    }
    bool add(Node node) {
        place(std::move(node));
        return true;
    }
    bool open(Node::Kind kind) {
        if (open_.size() == kMaxDepth) {
            return fail_here("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        open_.push_back(place(Node{.kind = kind}));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    bool fail_here(const std::string& message) {
        error_ = message + position_text(text_, offset());
        return false;
    }

    std::string_view text_;
    const char** cursor_;
    Node root_;
    // The containers still open, outermost first. Only the last one grows, so
    // pointers to the others stay valid.
    std::vector<Node*> open_;
    std::string error_;
};

// Decodes the tree by the document's rules. Every method returns false after
// recording the first fault in `error`.
class Decoder {
public:
    explicit Decoder(std::string_view text) : text_(text) {}

    bool settings(const Node& root, Settings& out) {
        if (root.kind == Node::Kind::Object) {
            std::array<bool, kFieldCount> seen{};
            for (std::size_t i = 0; i < root.items.size(); ++i) {
                const std::size_t field = field_index(root.keys[i]);
                if (field == kFieldCount) {
                    continue;  // unknown key: skipped whatever its value
                }
                if (seen[field]) {
                    return fail(root.items[i], "duplicate field `" + root.keys[i] + "`");
                }
                seen[field] = true;
                if (!settings_field(field, root.items[i], out)) {
                    return false;
                }
            }
            return true;
        }
        if (root.kind == Node::Kind::Array) {
            if (root.items.size() > kFieldCount) {
                return fail(root, "a settings array holds at most six values");
            }
            for (std::size_t i = 0; i < root.items.size(); ++i) {
                if (!settings_field(i, root.items[i], out)) {
                    return false;
                }
            }
            return true;
        }
        return fail(root, "settings must be a JSON object or array");
    }

    const std::string& error() const { return error_; }

private:
    static constexpr std::size_t kFieldCount = 6;
    static constexpr std::array<std::string_view, kFieldCount> kFields = {
        "inserts", "idle", "insert_fit", "rewind_at_end", "insert_muted", "check_updates"};
    static constexpr std::array<std::string_view, 4> kInsertFields = {"enabled", "time", "builtin", "path"};

    static std::size_t field_index(std::string_view key) {
        std::size_t i = 0;
        while (i < kFields.size() && kFields[i] != key) {
            ++i;
        }
        return i;
    }

    bool settings_field(std::size_t field, const Node& node, Settings& out) {
        switch (field) {
            case 0:
                return insert_list(node, out.inserts);
            case 1:
                return enumeration(node, {"Show", "Skip"}, out.idle);
            case 2:
                return enumeration(node, {"Fit", "Fill"}, out.insert_fit);
            case 3:
                return boolean(node, "rewind_at_end", out.rewind_at_end);
            case 4:
                return boolean(node, "insert_muted", out.insert_muted);
            default:
                return boolean(node, "check_updates", out.check_updates);
        }
    }

    bool insert_list(const Node& node, std::vector<Insert>& out) {
        if (node.kind != Node::Kind::Array) {
            return fail(node, "`inserts` must be an array");
        }
        for (const Node& item : node.items) {
            Insert insert;
            if (!this->insert(item, insert)) {
                return false;
            }
            out.push_back(std::move(insert));
        }
        return true;
    }

    bool insert(const Node& node, Insert& out) {
        if (node.kind == Node::Kind::Array) {
            if (node.items.size() < 2 || node.items.size() > 4) {
                return fail(node, "an insert array holds two to four values");
            }
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                if (!insert_field(i, node.items[i], out)) {
                    return false;
                }
            }
            return true;
        }
        if (node.kind != Node::Kind::Object) {
            return fail(node, "an insert must be an object or an array");
        }
        std::array<bool, kInsertFields.size()> seen{};
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            std::size_t field = 0;
            while (field < kInsertFields.size() && kInsertFields[field] != node.keys[i]) {
                ++field;
            }
            if (field == kInsertFields.size()) {
                continue;
            }
            if (seen[field]) {
                return fail(node.items[i], "duplicate field `" + node.keys[i] + "`");
            }
            seen[field] = true;
            if (!insert_field(field, node.items[i], out)) {
                return false;
            }
        }
        if (!seen[0]) {
            return fail(node, "missing field `enabled`");
        }
        if (!seen[1]) {
            return fail(node, "missing field `time`");
        }
        return true;
    }

    bool insert_field(std::size_t field, const Node& node, Insert& out) {
        switch (field) {
            case 0:
                return boolean(node, "enabled", out.enabled);
            case 1:
                return time(node, out.time);
            case 2:
                return boolean(node, "builtin", out.builtin);
            default:
                if (node.kind != Node::Kind::String) {
                    return fail(node, "`path` must be a string");
                }
                out.path = std::filesystem::path(node.text);
                return true;
        }
    }

    bool boolean(const Node& node, std::string_view name, bool& out) {
        if (node.kind != Node::Kind::Bool) {
            return fail(node, "`" + std::string(name) + "` must be true or false");
        }
        out = node.boolean;
        return true;
    }

    bool time(const Node& node, std::uint32_t& out) {
        if (node.kind != Node::Kind::Unsigned || node.number > UINT32_MAX) {
            return fail(node, "`time` must be an integer from 0 to 4294967295");
        }
        out = static_cast<std::uint32_t>(node.number);
        return true;
    }

    // "Name", or {"Name": null}, the general form of an enumeration value.
    template <typename Enum>
    bool enumeration(const Node& node, std::array<std::string_view, 2> names, Enum& out) {
        const std::string* name = nullptr;
        if (node.kind == Node::Kind::String) {
            name = &node.text;
        } else if (node.kind == Node::Kind::Object && node.items.size() == 1 &&
                   node.items[0].kind == Node::Kind::Null) {
            name = &node.keys[0];
        }
        for (std::size_t i = 0; name != nullptr && i < names.size(); ++i) {
            if (*name == names[i]) {
                out = static_cast<Enum>(i);
                return true;
            }
        }
        return fail(node, "expected \"" + std::string(names[0]) + "\" or \"" + std::string(names[1]) + "\"");
    }

    bool fail(const Node& node, const std::string& message) {
        error_ = message + position_text(text_, node.offset);
        return false;
    }

    std::string_view text_;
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
    TreeBuilder builder(text, &cursor);
    const CountingIterator first(text.data(), &cursor);
    const CountingIterator last(text.data() + text.size(), &cursor);
    if (!nlohmann::json::sax_parse(first, last, &builder)) {
        return builder.error();
    }
    Settings settings;
    Decoder decoder(text);
    if (!decoder.settings(builder.root(), settings)) {
        return decoder.error();
    }
    return settings;
}

}  // namespace velmora_core::schedule
