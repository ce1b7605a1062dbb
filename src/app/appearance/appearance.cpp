/*
 * Maps the raw scheme values of the portal and GSettings to an appearance; an unknown value gives
 * nullopt, which DesktopAppearance::set ignores, keeping the last preference.
 */
#include "app/appearance/appearance.hpp"

namespace velmora::appearance {

std::optional<design::Appearance> from_portal(std::uint32_t scheme) {
    switch (scheme) {
        case 0:
        case 1:
            return design::Appearance::Dark;
        case 2:
            return design::Appearance::Light;
        default:
            return std::nullopt;
    }
}

std::optional<design::Appearance> from_gsettings(std::string_view scheme) {
    if (scheme == "prefer-light")
        return design::Appearance::Light;
    if (scheme == "prefer-dark" || scheme == "default")
        return design::Appearance::Dark;
    // The match is exact and case-sensitive, so "Prefer-Light" would also end here.
    return std::nullopt;
}

}  // namespace velmora::appearance
