/*
 * Finds how many pixels make a point and converts window sizes and the GUI context by that ratio.
 * At start desktop_pixels_per_point gathers the X resources and the environment, and
 * pixels_per_point turns them into one number. Each frame lay_gui_in_points divides what SDL gave
 * by that number and sets the framebuffer scale that leads back to drawable pixels.
 */
#include "app/host/points.hpp"

#include <X11/Xlib.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::gui_host {
namespace {

constexpr std::string_view kBlank = " \t\r";
constexpr float kDpiOfOnePoint = 96;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The whole text must be the number: "1.5" passes, "96dpi" does not. from_chars skips no leading
// blanks, hence the trim, and accepts "inf" and "nan", hence the finite check.
std::optional<float> positive_number(std::string_view text) {
    text = trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        !(value > 0))
        return std::nullopt;
    return static_cast<float>(value);
}

// The last "Xft.dpi" entry of the resources that is a number.
std::optional<float> xft_dpi(std::string_view resources) {
    constexpr std::string_view kName = "Xft.dpi";
    std::optional<float> dpi;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        std::string_view line = trimmed(resources.substr(0, end));
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        if (!line.starts_with(kName))
            continue;
        line = trimmed(line.substr(kName.size()));
        // Skips longer names that merely begin the same way: "Xft.dpiX: 5" leaves "X: 5" here.
        if (!line.starts_with(':'))
            continue;
        // A later entry that is not a number leaves the earlier value standing.
        if (auto value = positive_number(line.substr(1)))
            dpi = value;
    }
    return dpi;
}

// The framebuffer scale that maps `points` onto `pixels` whole: the GL renderer
// truncates their product, which float rounding could leave a pixel short.
float scale_onto(int pixels, float points) {
    // Both arguments must be above zero, which the caller checks. A product of 1079.9999 would
    // truncate to 1079, so the scale rises by the smallest float step until 1080 is reached.
    float scale = static_cast<float>(pixels) / points;
    while (static_cast<int>(points * scale) < pixels)
        scale = std::nextafter(scale, FLT_MAX);
    return scale;
}

}  // namespace

float pixels_per_point(std::string_view x_resources, const char* gdk_scale) {
    std::optional<float> said;
    if (auto dpi = xft_dpi(x_resources))
        said = *dpi / kDpiOfOnePoint;
    else if (gdk_scale != nullptr)
        said = positive_number(gdk_scale);
    // A dpi of 144 gives 1.5; 480 would give 5 and is held to 4.
    return said ? std::clamp(*said, 0.5f, 4.0f) : 1.0f;
}

float desktop_pixels_per_point() {
    std::string resources;
    if (Display* display = XOpenDisplay(nullptr)) {
        // The string belongs to the connection and goes with it, so it is copied before the close.
        if (const char* text = XResourceManagerString(display))
            resources = text;
        XCloseDisplay(display);
    }
    return pixels_per_point(resources, std::getenv("GDK_SCALE"));
}

int window_units(float points, float units_per_point) {
    // Rounds to the nearest unit, halves away from zero: 301 points at 1.5 make 451.5, so 452.
    return static_cast<int>(std::lround(points * units_per_point));
}

void lay_gui_in_points(SDL_Window* window, float units_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    // The SDL back end gave the window's own units, and a size of 0 while minimised.
    io.DisplaySize = {io.DisplaySize.x / units_per_point, io.DisplaySize.y / units_per_point};
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    // For 1500 units at 1.5 the display is 1000 points wide, and 1500 drawable pixels give a scale
    // of 1.5. A zero size would mean dividing by zero, so the former scale stays.
    if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0 && width > 0 && height > 0)
        io.DisplayFramebufferScale = {scale_onto(width, io.DisplaySize.x),
                                      scale_onto(height, io.DisplaySize.y)};
    if (ImGui::IsMousePosValid(&io.MousePos))
        io.MousePos = {io.MousePos.x / units_per_point, io.MousePos.y / units_per_point};
}

}  // namespace velmora::gui_host
