// This desktop has no global menu bar: the menu's commands reach the player
// through its own shortcuts, the context menu and the home screen.
#include "app/menu/menu.hpp"

#include <gtest/gtest.h>

namespace {

using velmora::menu::AppMenu;

TEST(Menu, there_is_no_global_menu_bar_so_the_frame_loop_keeps_its_shortcuts) {
    EXPECT_FALSE(AppMenu::create([] {}).has_value());
}

}  // namespace
