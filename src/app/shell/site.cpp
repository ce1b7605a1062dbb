#include "app/shell/site.hpp"

#include <cstdint>
#include <optional>

#include "kit/install/install.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view scheme = "https://";

// The next code point of UTF-8 text, advancing `at`; none when malformed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xe  ? 3
                 : (lead >> 3) == 0x1e ? 4
                                       : 0;
    if (length == 0 || at + length > text.size())
        return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return std::nullopt;
    at += length;
    return value;
}

bool blank_or_control(char32_t c) {
    if (c <= 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    switch (c) {
        case 0xa0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202f:
        case 0x205f:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

}  // namespace

std::string_view product_name() {
    return VELMORA_PRODUCT_NAME;
}

std::string_view product_version() {
    return VELMORA_VERSION;
}

std::string site_page() {
    return std::string(VELMORA_SITE) + "/uk/";
}

bool may_open_site(std::string_view address) {
    if (!address.starts_with(scheme) || address.size() == scheme.size() || address[scheme.size()] == '/')
        return false;
    for (std::size_t at = scheme.size(); at < address.size();) {
        auto c = next_code_point(address, at);
        if (!c || blank_or_control(*c))
            return false;
    }
    return true;
}

void open_site(std::string_view address) {
    if (may_open_site(address))
        (void)appkit_install::open(std::filesystem::path(std::string(address)));
}

}  // namespace velmora::app
