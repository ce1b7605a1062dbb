// The settings window, where the user edits the schedule and the switches:
// insert rows (on/off, time of day, source, thumbnail, delete), the idle
// behaviour, the fit of an insert, rewind, insert sound and update checks.
// It edits App's settings in place and reports each frame whether they changed
// and whether the user asked to close it; the frame loop saves and applies.
// Main thread only, inside the main window's frame.
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/design/controls.hpp"
#include "app/host/open_dialog.hpp"
#include "app/host/repaint.hpp"
#include "app/host/second_window.hpp"
#include "app/host/typed.hpp"
#include "app/preview/previews.hpp"
#include "core/schedule/settings.hpp"

namespace velmora::settings_ui {

// Sizes, points.
inline constexpr float kWindowWidth = 780;
inline constexpr float kWindowHeight = 640;
inline constexpr float kMinWidth = 620;
inline constexpr float kMinHeight = 380;
inline constexpr float kMargin = 24;      // the window's panel, every side
inline constexpr float kCardMargin = 16;  // left and right inside a card
inline constexpr float kInsertRow = 106;
inline constexpr float kRow = 56;  // empty list, playback and update rows
inline constexpr float kGap = 14;  // between the controls of an insert row
inline constexpr float kToggleWidth = 34;
inline constexpr float kThumbWidth = 160;
inline constexpr float kThumbHeight = 90;
inline constexpr float kDeleteWidth = 92;
inline constexpr float kAddWidth = 160;
inline constexpr float kChoiceWidth = 210;  // the idle and fit selects
inline constexpr float kMinSourceWidth = 80;
inline constexpr float kMinThumbWidth = 96;  // narrower, the thumbnail is left out
inline constexpr float kPlateHeight = 40;    // the note that another player runs the schedule
inline constexpr float kPlateGap = 16;       // below it

inline constexpr std::string_view kBuiltinOption = "Вбудований фрагмент";
inline constexpr std::string_view kOwnFileOption = "Свій файл…";
// Under the add button after a file whose name is not UTF-8 was chosen; the
// insert keeps its source.
inline constexpr std::string_view kRefusedName =
    "Назва цього файлу не в UTF-8, тож її не можна зберегти. Перейменуйте файл.";

// What one frame of the window reports.
struct Report {
    bool close_requested = false;
    bool changed = false;
};

// Whether this player's settings may be edited here.
enum class Editing : std::uint8_t {
    Allowed,
    // Another running player runs the schedule of this data folder: the window
    // shows the settings, says so, and draws its controls faded and unusable.
    Elsewhere,
};

inline constexpr std::string_view kScheduleElsewhere =
    "Розкладом керує інший запущений плеєр; тут налаштування лише для перегляду.";

// What the window is given to work with.
struct Parts {
    host::SecondWindow* native = nullptr;           // none: drawn inside the main window
    std::unique_ptr<host::OpenDialog> file_dialog;  // "Відео для вставки"; none: always cancelled
    std::shared_ptr<host::Repaint> repaint;         // the main loop's frame requests
    preview::Decoder decoder;                       // thumbnails' pictures
    preview::Loader loader;                         // thumbnails' textures
    // Where the built-in fragment lies; none when it is missing.
    std::function<std::optional<std::filesystem::path>()> find_builtin;
    Editing editing = Editing::Allowed;
};

class SettingsWindow {
public:
    explicit SettingsWindow(Parts parts);

    // One frame while the window is open, in the main window's frame. `main_typed`
    // is what the main window received, for when the window is drawn inside it.
    // `appearance` is the desktop's, which a native window of its own takes on
    // (drawn inside the main window, it has the main window's).
    Report show(std::span<const host::Typed> main_typed, velmora_core::schedule::Settings& settings,
                design::Appearance appearance = design::Appearance::Dark);

    // The content, in the current GUI window; true when `settings` changed.
    bool body(std::span<const host::Typed> typed, velmora_core::schedule::Settings& settings);

    // The window draws its next frame with the controls usable, or not.
    void set_editing(Editing editing) { editing_ = editing; }

    // After a close: the thumbnails and the built-in location are forgotten, so
    // the next opening starts afresh, and the native window goes.
    void forget();

private:
    bool inserts_card(std::span<const host::Typed> typed, velmora_core::schedule::Settings& settings,
                      std::optional<std::size_t>& deleted);
    bool insert_row(std::span<const host::Typed> typed, velmora_core::schedule::Insert& insert,
                    std::size_t index, float left, float width, std::optional<std::size_t>& deleted);
    bool pick_source(velmora_core::schedule::Insert& insert, std::size_t option);
    void thumbnail(const velmora_core::schedule::Insert& insert, ImVec2 at, float width);
    Report show_embedded(std::span<const host::Typed> typed, velmora_core::schedule::Settings& settings);
    bool framed_body(std::span<const host::Typed> typed, velmora_core::schedule::Settings& settings);
    void note(const design::Response& response);
    void schedule_elsewhere_plate();
    bool outdated(design::Appearance appearance, const velmora_core::schedule::Settings& settings) const;
    bool wants_frame();

    host::SecondWindow* native_;
    std::unique_ptr<host::OpenDialog> file_dialog_;
    std::shared_ptr<host::Repaint> repaint_;
    // A thumbnail arrived since the window's previous frame; set on decoder threads.
    std::shared_ptr<std::atomic<bool>> thumbnail_arrived_ = std::make_shared<std::atomic<bool>>(false);
    // When a control in motion wants the window's next frame.
    std::optional<std::chrono::steady_clock::time_point> next_frame_;
    static constexpr int kSettleFrames = 3;
    int settle_frames_ = 0;  // frames still drawn after input or a change
    // What the window's last frame showed; it draws again when any of it
    // changes, with or without input.
    struct Drawn {
        design::Appearance appearance;
        Editing editing;
        velmora_core::schedule::Settings settings;
    };
    std::optional<Drawn> drawn_;
    preview::Previews previews_;
    std::function<std::optional<std::filesystem::path>()> find_builtin_;
    // The built-in fragment's location: not looked up yet, or the answer.
    std::optional<std::optional<std::filesystem::path>> builtin_path_;
    Editing editing_;
    bool refused_name_ = false;  // the last file chosen was refused for its name
};

// Draws `content` inside a card: fill `panel`, 1-point `border` outline, corner
// radius 14, 16 points of margin left and right, none above and below, and no
// space between the rows. `content` gets the inner left edge and width.
void card(const std::function<void(float left, float width)>& content);

// The source select and the thumbnail after it in an insert row.
struct SourceLayout {
    float select_width = 0;
    float thumb_width = 0;  // 0: no thumbnail; its height keeps 16:9
};

// The source select and thumbnail in an insert row `row_width` wide, whose
// select needs `fit_width` to show its text uncut. They share what the toggle,
// the time field, the delete button and the gaps leave. The thumbnail takes at
// most 160 × 90 and gives way first: it shrinks so that the text fits, and below
// 96 wide it is left out. The select takes the rest, never under 80.
SourceLayout source_layout(float row_width, float fit_width);

// The part of a `width` × `height` picture that fills the 16:9 thumbnail box,
// cut around its centre, as texture coordinates (u0, v0, u1, v1). A picture of
// no width or height is shown whole.
std::array<float, 4> thumbnail_crop(std::uint32_t width, std::uint32_t height);

// The source select's text: the built-in option, the file's name, or the
// own-file option for an own-file insert without a path.
std::string source_text(const velmora_core::schedule::Insert& insert);

}  // namespace velmora::settings_ui
