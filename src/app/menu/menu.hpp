// The application menu: the four commands it, the keyboard and the home screen
// give App::run, the table of its items, and the channel its own items send
// their ids into. This desktop has no global menu bar, so AppMenu::create gives
// none and the frame loop's own shortcuts stand in for the menu's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::menu {

enum class MenuCommand : std::uint8_t { Open = 0, Close = 1, Settings = 2, Quit = 3 };

// One activation of an item of the program's own, by the item's id.
struct MenuEvent {
    std::string id;
};

namespace detail {
struct EventQueue {
    std::mutex mutex;
    std::deque<MenuEvent> events;  // Guarded by mutex.
};
}  // namespace detail

// The sending end of an unbounded channel of menu events; copies share it.
class MenuEventSender {
public:
    bool send(MenuEvent event) const;  // false (the event dropped) when the receiver is gone

private:
    friend std::pair<MenuEventSender, class MenuEventReceiver> menu_channel();
    std::weak_ptr<detail::EventQueue> queue_;
};

class MenuEventReceiver {
public:
    std::optional<MenuEvent> try_receive();  // never waits

private:
    friend std::pair<MenuEventSender, MenuEventReceiver> menu_channel();
    std::shared_ptr<detail::EventQueue> queue_;
};

std::pair<MenuEventSender, MenuEventReceiver> menu_channel();

enum class MenuName : std::uint8_t { App, File, Window };
enum class ItemKind : std::uint8_t { Own, Predefined, Separator };
enum class Role : std::uint8_t { None, About, Hide, HideOthers, ShowAll, Minimise, Zoom, FullScreen };

// One row of the menu bar, top to bottom within its menu.
struct MenuItem {
    MenuName menu;
    ItemKind kind;
    Role role = Role::None;              // predefined items
    std::optional<MenuCommand> command;  // own items
    std::string_view label;
    std::string_view shortcut;  // own items; predefined ones keep the system's
};

// The menus' titles in menu-bar order, and every item in order.
std::span<const std::string_view> menu_titles();
std::span<const MenuItem> menu_items();

// What the About box shows besides the icon.
struct About {
    std::string_view name;
    std::string_view version;
    std::string credits;  // "Розробник: {} · {}" with the developer and the contact address
};
About about();

class AppMenu {
public:
    // The menu bar and its event receiver, or none when the menu bar cannot be
    // built; here always none, as the desktop has no global menu bar. `wake`
    // asks for a repaint of the main window.
    static std::optional<AppMenu> create(std::function<void()> wake);

    // The menu model without a native bar: the channel, the handler that feeds
    // it (each event also wakes the GUI) and an id for each own item.
    static AppMenu model(std::function<void()> wake);

    // Every waiting event mapped by id, in order; unknown ids are dropped. Never waits.
    std::vector<MenuCommand> drain();
    std::optional<MenuCommand> command_for(std::string_view id) const;

    // The handler the native menu would call for each activation.
    const std::function<void(MenuEvent)>& handler() const { return handler_; }

    std::string open_id, close_id, settings_id, quit_id;

private:
    MenuEventReceiver receiver_;
    std::function<void(MenuEvent)> handler_;
};

}  // namespace velmora::menu
