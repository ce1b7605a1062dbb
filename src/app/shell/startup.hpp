// What must be in place before the main window opens: the locale, the
// command-line files, the data folder, the statistics switch, the main
// window's description and the application icon. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/host/window_description.hpp"

namespace velmora::startup {

// The user's locale from the environment (LC_ALL, LC_*, LANG, and LANGUAGE
// for messages), so that the dialogs and the media library speak the user's
// language. Two exceptions: numbers keep the C form (whatever the program
// formats or reads, settings.json among it, keeps its full stop), and a
// character set other than UTF-8 (the C locale) gives way to UTF-8, the text of
// file names and window titles. First thing in main, before other threads exist.
void use_desktop_locale();

// The files named on the command line, in order, each made absolute without
// touching the file system: a relative path is joined to `cwd`; "." components
// and repeated separators go, ".." and a trailing separator stay. `args[0]` (the
// program) and every argument starting with "-" are skipped, and so is one that
// is not UTF-8. An argument that cannot be made absolute (empty, or no `cwd`)
// is kept as given.
std::vector<std::filesystem::path> command_line(std::span<const std::string_view> args,
                                                const std::filesystem::path& cwd);

// The data folder from the environment's values (null: unset): VELMORA_DATA_DIR
// when not empty; else $XDG_DATA_HOME/Velmora when that is an absolute path; else
// $HOME/.local/share/Velmora when HOME is set; else `temp`/Velmora. Not created.
std::filesystem::path data_folder(const char* velmora_data_dir, const char* xdg_data_home, const char* home,
                                  const std::filesystem::path& temp);
std::filesystem::path data_folder_from_environment();

// GSettings' usual store, dconf, reads its files itself but writes through its
// service on the session bus: without a bus, each value GTK's file chooser keeps
// (a score at every opening) failed with a warning on standard error. Where no
// bus is present and the environment names no store, the process keeps its
// settings in memory (GSETTINGS_BACKEND); the desktop's preferences are still
// read from its own store (appearance::SettingsStore::Desktop). True when it
// did. Before any thread starts and before GLib first reads a setting.
bool keep_settings_in_memory_without_bus(bool bus_present);

// Statistics are on only for the exact value "1".
bool stats_requested(const char* velmora_stats);

// The embedded application icon, decoded. Stops the program with "icon" when
// the embedded image does not decode (it is fixed data).
gui_host::Icon icon();

// Title "Velmora", 960 × 540, at least 420 × 280, decorated, open to dropped files.
gui_host::WindowDescription window_description(gui_host::Icon icon);

gui_host::NativeOptions native_options(gui_host::WindowDescription window);

// The GUI's font atlas, fonts installed and rasterised into RGBA pixels, built
// on a thread started by this call while the window and GL come up; the
// function waits for it. The atlas lives to the end of the process. Glyphs are
// rasterised at the screen's `pixels_per_point`.
std::function<ImFontAtlas*()> fonts_in_background(float pixels_per_point);

}  // namespace velmora::startup
