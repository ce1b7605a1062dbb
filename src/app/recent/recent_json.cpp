/*
 * Reads and writes a list of paths as a JSON array of strings. Reading runs the nlohmann SAX
 * reader over a handler that collects strings at depth one and stops at the first event that does
 * not fit, so no document tree is built. Writing puts the text together by hand, one entry per
 * line, and returns nothing at all if one path fails the UTF-8 check.
 */
#include "app/recent/recent_json.hpp"

#include <nlohmann/json.hpp>

#include "core/text/text.hpp"

namespace velmora::recent {

namespace {

// Accepts exactly one array whose elements are all strings.
class ArrayOfStrings : public nlohmann::json::json_sax_t {
public:
    std::vector<std::string> strings;

    // The outer array arrives at depth 0 and passes; in [["a"]] the inner one arrives at depth 1,
    // and false ends the parse.
    bool start_array(std::size_t) override { return depth_++ == 0; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool string(string_t& value) override {
        // A bare top-level string arrives at depth 0.
        if (depth_ != 1)
            return false;
        strings.push_back(std::move(value));
        return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> parse(std::string_view text) {
    // The reader would skip a byte-order mark; the file is plain JSON text.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // The reader would also stop quietly at a NUL byte, which JSON text never holds.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    ArrayOfStrings sax;
    // After ["a", 1] the handler already holds "a"; the failed parse drops it.
    if (!nlohmann::json::sax_parse(text, &sax))
        return std::nullopt;
    return std::move(sax.strings);
}

std::optional<std::string> to_json(const std::vector<std::filesystem::path>& entries) {
    // The loop below would give "[\n]" for an empty list.
    if (entries.empty())
        return "[]";
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].native();
        if (!velmora_core::text::is_valid_utf8(path))
            return std::nullopt;
        text += i == 0 ? "\n  " : ",\n  ";
        velmora_core::text::append_json_string(text, path);
    }
    text += "\n]";
    return text;
}

}  // namespace velmora::recent
