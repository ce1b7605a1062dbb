/*
 * Holds the fixed table of menu rows and carries activations of the program's own items to whoever
 * calls drain(). An activation enters through the handler as an id, waits in a mutex-guarded queue
 * shared by both channel ends, and comes out of drain() as a command. Receivers alone own that
 * queue, so a handler that outlives them drops its events instead of touching freed memory.
 */
#include "app/menu/menu.hpp"

#include <array>

namespace velmora::menu {

namespace {

// Values of the build shown in the About box's credits line.
constexpr std::string_view DEVELOPER = "Команда Velmora";
constexpr std::string_view CONTACT = "hello@velmora.example";

// Same order as MenuName, so App, File and Window index 0, 1 and 2; a new menu needs its title at
// the matching place.
constexpr std::array<std::string_view, 3> TITLES{"Velmora", "Файл", "Вікно"};

using enum MenuName;
using enum ItemKind;

constexpr MenuItem separator(MenuName menu) {
    return {menu, Separator};
}
constexpr MenuItem predefined(MenuName menu, Role role, std::string_view label) {
    return {menu, Predefined, role, std::nullopt, label, {}};
}
constexpr MenuItem own(MenuName menu, MenuCommand command, std::string_view label,
                       std::string_view shortcut) {
    return {menu, Own, Role::None, command, label, shortcut};
}

const std::array ITEMS{
    predefined(App, Role::About, "Про Velmora"),
    separator(App),
    own(App, MenuCommand::Settings, "Налаштування…", "Ctrl+,"),
    separator(App),
    predefined(App, Role::Hide, "Сховати Velmora"),
    predefined(App, Role::HideOthers, "Сховати інші"),
    predefined(App, Role::ShowAll, "Показати всі"),
    separator(App),
    own(App, MenuCommand::Quit, "Завершити Velmora", "Ctrl+Q"),
    own(File, MenuCommand::Open, "Відкрити…", "Ctrl+O"),
    separator(File),
    own(File, MenuCommand::Close, "Закрити відео", "Ctrl+W"),
    predefined(Window, Role::Minimise, "Згорнути"),
    predefined(Window, Role::Zoom, "Масштабувати"),
    separator(Window),
    predefined(Window, Role::FullScreen, "На весь екран"),
};

}  // namespace

bool MenuEventSender::send(MenuEvent event) const {
    // The promoted pointer keeps the queue and its mutex alive until this call ends, even if the
    // last receiver goes meanwhile.
    const auto queue = queue_.lock();
    if (!queue)
        return false;
    std::lock_guard lock(queue->mutex);
    queue->events.push_back(std::move(event));
    return true;
}

std::optional<MenuEvent> MenuEventReceiver::try_receive() {
    // Needs a receiver made by menu_channel(): a default-built or moved-from one has no queue to
    // lock.
    std::lock_guard lock(queue_->mutex);
    if (queue_->events.empty())
        return std::nullopt;
    MenuEvent event = std::move(queue_->events.front());
    queue_->events.pop_front();
    return event;
}

std::pair<MenuEventSender, MenuEventReceiver> menu_channel() {
    MenuEventReceiver receiver;
    receiver.queue_ = std::make_shared<detail::EventQueue>();
    MenuEventSender sender;
    // Assigning to the weak pointer adds no owner, which is how send() can tell that the receiver
    // is gone.
    sender.queue_ = receiver.queue_;
    return {std::move(sender), std::move(receiver)};
}

std::span<const std::string_view> menu_titles() {
    return TITLES;
}
std::span<const MenuItem> menu_items() {
    return ITEMS;
}

About about() {
    std::string credits = "Розробник: ";
    credits.append(DEVELOPER).append(" · ").append(CONTACT);
    return {"Velmora", VELMORA_VERSION, std::move(credits)};
}

std::optional<AppMenu> AppMenu::create(std::function<void()>) {
    return std::nullopt;
}

AppMenu AppMenu::model(std::function<void()> wake) {
    auto [sender, receiver] = menu_channel();
    AppMenu menu;
    menu.receiver_ = std::move(receiver);
    // Captures the sender and not the menu, so the handler stays valid when the AppMenu is moved
    // out.
    menu.handler_ = [sender, wake = std::move(wake)](MenuEvent event) {
        sender.send(std::move(event));  // a closed channel drops the event
        // Runs after the send, so a repaint it triggers finds the event already queued; calling an
        // empty std::function would throw.
        if (wake)
            wake();
    };
    menu.open_id = "menu-open";
    menu.close_id = "menu-close";
    menu.settings_id = "menu-settings";
    menu.quit_id = "menu-quit";
    return menu;
}

std::optional<MenuCommand> AppMenu::command_for(std::string_view id) const {
    if (id == open_id)
        return MenuCommand::Open;
    if (id == close_id)
        return MenuCommand::Close;
    if (id == settings_id)
        return MenuCommand::Settings;
    if (id == quit_id)
        return MenuCommand::Quit;
    return std::nullopt;
}

std::vector<MenuCommand> AppMenu::drain() {
    std::vector<MenuCommand> commands;
    // Locks anew for each event, so ones sent during the loop are taken too. Repeats are kept:
    // "menu-open", "other", "menu-open" gives Open, Open.
    while (auto event = receiver_.try_receive()) {
        if (auto command = command_for(event->id))
            commands.push_back(*command);
    }
    return commands;
}

}  // namespace velmora::menu
