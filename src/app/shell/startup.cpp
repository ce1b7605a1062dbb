/*
 * Turns the environment, the arguments and the embedded icon into the values the main window opens
 * with. use_desktop_locale and keep_settings_in_memory_without_bus change state of the whole
 * process, so they must run before other threads can read the locale or the environment. The other
 * functions return values: a decoded icon is moved into a window description, and that in turn
 * into the native options. Only fonts_in_background starts a thread, and its result is collected
 * later through the function it returns.
 */
#include "app/shell/startup.hpp"

#include <langinfo.h>
#include <stb_image.h>

#include <imgui.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/design/fonts.hpp"
#include "app/shell/icon_png.hpp"
#include "core/text/text.hpp"

namespace velmora::startup {
namespace {

// `path` absolute by text alone; none when it cannot be.
std::optional<std::filesystem::path> absolute_lexically(std::string_view arg,
                                                        const std::filesystem::path& cwd) {
    // front() and back() below need at least one character.
    if (arg.empty())
        return std::nullopt;
    std::string joined;
    if (arg.front() == '/') {
        joined = std::string(arg);
    } else {
        if (cwd.empty() || !cwd.is_absolute())
            return std::nullopt;
        joined = cwd.string() + "/" + std::string(arg);
    }
    // Each kept component is written with a slash before it, which makes the result absolute and
    // collapses repeated slashes. With `cwd` "/home/u", the argument "./a//b" is joined to
    // "/home/u/./a//b" and comes out as "/home/u/a/b". A ".." is copied as it stands: removing it
    // together with its parent by text could name another file where the parent is a symbolic
    // link.
    std::string result;
    std::size_t at = 0;
    while (at < joined.size()) {
        auto next = joined.find('/', at);
        if (next == std::string::npos)
            next = joined.size();
        auto part = std::string_view(joined).substr(at, next - at);
        if (!part.empty() && part != ".") {
            result += '/';
            result += part;
        }
        // After the last component `next` is the size of `joined`, so this goes one past it and
        // ends the loop.
        at = next + 1;
    }
    // The root, or a folder named with its trailing slash. (A character, not
    // the literal "/": assigning a literal here trips GCC 12's -Wrestrict at -O3.)
    if (result.empty() || arg.back() == '/')
        result += '/';
    return std::filesystem::path(result);
}

}  // namespace

void use_desktop_locale() {
    // Category by category, LC_NUMERIC left out: one category naming a locale
    // that is not installed leaves the others as the user set them.
    for (int category : {LC_CTYPE, LC_COLLATE, LC_MESSAGES, LC_MONETARY, LC_TIME})
        std::setlocale(category, "");
    // Asked only after LC_CTYPE is set, since nl_langinfo answers for the locale in force. If the
    // user's locale could not be set, the "C" locale is still in force and the fallback applies
    // too.
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8")
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::vector<std::filesystem::path> command_line(std::span<const std::string_view> args,
                                                const std::filesystem::path& cwd) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto arg = args[i];
        // A file whose own name begins with "-" can still be opened as "./-name", because only the
        // first character of the argument is tested.
        if (arg.starts_with('-') || !velmora_core::text::is_valid_utf8(arg))
            continue;
        paths.push_back(absolute_lexically(arg, cwd).value_or(std::filesystem::path(arg)));
    }
    return paths;
}

std::filesystem::path data_folder(const char* velmora_data_dir, const char* xdg_data_home, const char* home,
                                  const std::filesystem::path& temp) {
    // An empty value counts as unset. Unlike XDG_DATA_HOME below, this one is taken as given, even
    // when relative.
    if (velmora_data_dir != nullptr && *velmora_data_dir != '\0')
        return velmora_data_dir;
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/')
        return std::filesystem::path(xdg_data_home) / "Velmora";
    if (home != nullptr)
        return std::filesystem::path(home) / ".local/share/Velmora";
    return temp / "Velmora";
}

std::filesystem::path data_folder_from_environment() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    // temp_directory_path reports an error when, for example, TMPDIR names something that is not a
    // directory.
    if (error)
        temp = "/tmp";
    return data_folder(std::getenv("VELMORA_DATA_DIR"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                       temp);
}

bool keep_settings_in_memory_without_bus(bool bus_present) {
    const char* named = std::getenv("GSETTINGS_BACKEND");
    // A store already named by the user wins; an empty value counts as none.
    if (bus_present || (named != nullptr && *named != '\0'))
        return false;
    // The last argument lets setenv replace an existing value, which is needed when the variable
    // is set but empty.
    return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;
}

bool stats_requested(const char* velmora_stats) {
    return velmora_stats != nullptr && std::string_view(velmora_stats) == "1";
}

gui_host::Icon icon() {
    int width = 0, height = 0, channels = 0;
    // The 4 asks for RGBA whatever the image holds, while `channels` receives the image's own
    // count and is not used further. The pixels belong to stb_image, so the pointer releases them
    // with stbi_image_free on return.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(embedded::icon_png, static_cast<int>(embedded::icon_png_size), &width, &height,
                              &channels, 4),
        stbi_image_free);
    if (!pixels || width <= 0 || height <= 0) {
        std::fputs("icon\n", stderr);
        std::abort();
    }
    gui_host::Icon decoded;
    decoded.width = static_cast<std::uint32_t>(width);
    decoded.height = static_cast<std::uint32_t>(height);
    // Four bytes a pixel; the width is widened first so that the product is computed in
    // std::size_t. An image of 256 × 256 copies 262,144 bytes.
    decoded.rgba.assign(pixels.get(), pixels.get() + std::size_t{decoded.width} * decoded.height * 4);
    return decoded;
}

gui_host::WindowDescription window_description(gui_host::Icon icon) {
    gui_host::WindowDescription window;
    window.title = "Velmora";
    window.width = 960;
    window.height = 540;
    window.min_width = 420;
    window.min_height = 280;
    window.decorations = true;
    window.drop = true;
    window.icon = std::move(icon);
    return window;
}

gui_host::NativeOptions native_options(gui_host::WindowDescription window) {
    return {std::move(window), {}};
}

std::function<ImFontAtlas*()> fonts_in_background(float pixels_per_point) {
    // Shared, because std::function needs a target it can copy and a plain future cannot be
    // copied; it also lets the returned function be called more than once.
    std::shared_future<ImFontAtlas*> built =
        std::async(std::launch::async, [pixels_per_point] {
            // Static, so that the pointer handed out stays valid after the thread ends. A second
            // call of fonts_in_background would install fonts into this same atlas.
            static ImFontAtlas atlas;
            design::install_fonts(atlas, pixels_per_point);
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            atlas.GetTexDataAsRGBA32(&pixels, &width, &height);  // what the GL back end uploads
            return &atlas;
        }).share();
    // get() waits for the thread if it is still at work, and rethrows an exception that ended it.
    return [built] { return built.get(); };
}

}  // namespace velmora::startup
