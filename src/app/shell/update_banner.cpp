// The update banner in the main window and the button pressed on it.
#include "app/design/palette.hpp"
#include "app/hud/hud.hpp"
#include "app/shell/app.hpp"
#include "app/shell/quit.hpp"

namespace velmora::app {

namespace {
// Between the banner's bottom and the playback bar's row: the bar's hover zone.
constexpr float kAboveBar = 12;
}  // namespace

void App::draw_update_banner() {
    auto parts = updater_.banner();
    if (!parts)
        return;
    // The bar's row stays free even while the bar is faded out or no video is
    // open, so that the banner never jumps as the bar comes and goes.
    const ImRect panel({0, 0}, ImGui::GetIO().DisplaySize);
    const float lowest = hud::bar_rect(panel).Min.y - kAboveBar;
    auto shown = update_ui::show(*parts, design::current_palette(), lowest);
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
