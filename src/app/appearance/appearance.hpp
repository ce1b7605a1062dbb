// The desktop's light-or-dark preference, read at start and followed while the
// program runs, for the controls that choose their colours by it (the home
// screen and the context menu stay dark whatever it says). On Linux it is the
// settings portal's colour scheme over the session bus, else GSettings' one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/design/palette.hpp"

namespace velmora::appearance {

// Where the preference comes from.
class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    // The latest preference. Any thread; never waits.
    virtual design::Appearance current() const = 0;
};

// Which GSettings store the preference is read from.
enum class SettingsStore : std::uint8_t {
    Default,  // the process's own: GSETTINGS_BACKEND's, else the desktop's
    // The desktop's (dconf, read from its files), where the process keeps its
    // own settings apart; the process's own where GIO has no dconf module.
    Desktop,
};

// Follows the desktop from a thread of its own: the settings portal
// (org.freedesktop.appearance color-scheme) when the session bus has one, else
// GSettings' org.gnome.desktop.interface color-scheme in `store` when that
// schema is installed, else it stays dark. Until the first answer arrives it
// says dark. `changed` runs on that thread after each change of `current`; it
// must be safe to call from any thread (a repaint's wake is). The thread ends
// with the object.
std::unique_ptr<SystemAppearance> follow_desktop(std::function<void()> changed,
                                                 SettingsStore store = SettingsStore::Default);

// The preference a portal colour-scheme value gives: 2 (prefer light) is light;
// 1 (prefer dark) and 0 (no preference: the program's own look) are dark.
// Absent for a value the portal does not define.
std::optional<design::Appearance> from_portal(std::uint32_t scheme);

// The same for GSettings' enumeration: "prefer-light" is light; "prefer-dark"
// and "default" are dark; anything else is absent.
std::optional<design::Appearance> from_gsettings(std::string_view scheme);

}  // namespace velmora::appearance
