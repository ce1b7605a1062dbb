// The update banner in the main window and the button pressed on it.
#include "app/design/palette.hpp"
#include "app/shell/app.hpp"
#include "app/shell/quit.hpp"

namespace velmora::app {

void App::draw_update_banner() {
    auto parts = updater_.banner();
    if (!parts)
        return;
    auto shown = update_ui::show(*parts, design::current_palette());
    banner_rect_ = Box{shown.min.x, shown.min.y, shown.max.x, shown.max.y};
    if (!shown.action)
        return;
    if (*shown.action == update_ui::BannerAction::Restart) {
        // Restarting is quitting as the window's close button does: finish()
        // starts the swap script, which opens the new version.
        finish();
        quit::leave(0);
    }
    updater_.act(*shown.action);
}

}  // namespace velmora::app
