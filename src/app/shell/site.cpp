/*
 * Puts the page address together from values of the build and screens an address before the
 * desktop's opener gets it. open_site runs may_open_site itself, so a caller need not check first.
 */
#include "app/shell/site.hpp"

#include <cstdint>
#include <optional>

#include "core/text/text.hpp"
#include "kit/install/install.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view scheme = "https://";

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
    // The loop has no step of its own; next_code_point moves `at` past each character it reads.
    for (std::size_t at = scheme.size(); at < address.size();) {
        auto c = velmora_core::text::next_code_point(address, at);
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
