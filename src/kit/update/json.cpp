#include "kit/update/json.hpp"

#include <string>

namespace appkit_update::json {

namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann's tree builder with a depth limit, so that a hostile document of
// deeply nested arrays is refused instead of building an unbounded tree.
class DepthLimitedBuilder {
public:
    using Json = nlohmann::json;

    explicit DepthLimitedBuilder(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t size) { return deeper() && dom_.start_object(size); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    bool deeper() { return ++depth_ <= kMaxDepth; }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    // nlohmann skips a byte-order mark of its own and takes a zero byte for the
    // end of the text; either would let a second mark or trailing text through.
    if (text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    nlohmann::json root;
    DepthLimitedBuilder builder(root);
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok)
        return std::nullopt;
    return root;
}

}  // namespace appkit_update::json
