// The menu model: this desktop has no global menu bar, so the frame loop keeps
// its own shortcuts; the model behind a bar (its items, their ids, the channel
// their activations travel through) is what a bar would drive.
#include "app/menu/menu.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using velmora::menu::AppMenu;
using velmora::menu::MenuCommand;
using velmora::menu::MenuEvent;

TEST(Menu, there_is_no_global_menu_bar_so_the_frame_loop_keeps_its_shortcuts) {
    EXPECT_FALSE(AppMenu::create([] {}).has_value());
}

TEST(Menu, events_map_by_item_id_in_order_and_wake_the_gui) {
    int wakes = 0;
    AppMenu menu = AppMenu::model([&] { ++wakes; });
    for (const auto& id :
         {menu.close_id, std::string("about"), menu.open_id, menu.quit_id, menu.settings_id, menu.open_id}) {
        menu.handler()(MenuEvent{id});
    }
    EXPECT_EQ(wakes, 6) << "every activation wakes the GUI, also one that maps to nothing";
    EXPECT_EQ(menu.drain(), (std::vector{MenuCommand::Close, MenuCommand::Open, MenuCommand::Quit,
                                         MenuCommand::Settings, MenuCommand::Open}));
    EXPECT_TRUE(menu.drain().empty()) << "each event is taken once";
    EXPECT_EQ(menu.command_for(""), std::nullopt);
}

TEST(Menu, a_send_after_the_receiver_is_gone_is_dropped) {
    auto [sender, receiver] = velmora::menu::menu_channel();
    const auto copy = sender;
    EXPECT_TRUE(sender.send({"a"}));
    EXPECT_TRUE(copy.send({"b"})) << "copies share the channel";
    EXPECT_EQ(receiver.try_receive()->id, "a");
    EXPECT_EQ(receiver.try_receive()->id, "b");
    EXPECT_FALSE(receiver.try_receive().has_value());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send({"c"}));

    int wakes = 0;
    std::function<void(MenuEvent)> handler;
    {
        handler = AppMenu::model([&] { ++wakes; }).handler();
    }
    handler(MenuEvent{"menu-quit"});  // the menu and its receiver are gone: the event is dropped
    EXPECT_EQ(wakes, 1);
}

// The own items carry the four commands with distinct ids, so every command
// is reachable and none is reached by two items.
TEST(Menu, own_items_cover_each_command_once_with_its_shortcut) {
    const AppMenu menu = AppMenu::model(nullptr);
    std::set<MenuCommand> seen;
    for (const auto& item : velmora::menu::menu_items()) {
        if (item.kind != velmora::menu::ItemKind::Own) {
            EXPECT_FALSE(item.command.has_value()) << item.label;
            continue;
        }
        ASSERT_TRUE(item.command.has_value()) << item.label;
        EXPECT_TRUE(seen.insert(*item.command).second) << item.label;
        EXPECT_TRUE(item.shortcut.starts_with("Ctrl+")) << item.label;
    }
    EXPECT_EQ(seen.size(), 4u);
    const std::set<std::string> ids{menu.open_id, menu.close_id, menu.settings_id, menu.quit_id};
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(ids.contains("")) << "an empty id would take events without one";
    EXPECT_EQ(velmora::menu::about().credits, "Розробник: Команда Velmora · hello@velmora.example");
}

}  // namespace
