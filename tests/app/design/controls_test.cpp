// The shared controls driven frame by frame in a headless ImGui context: which
// control a click reaches, the toggle's motion, shading by mode, the select's
// popup, and keyboard focus.
#include "headless.hpp"

#include "app/design/controls.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::design {
namespace {

using testing::drew_colour;
using testing::Headless;
using testing::Mouse;

ImVec2 centre(const Response& r) {
    return (r.min + r.max) * 0.5f;
}

// Two buttons, two plates and two toggles in one window.
struct Board {
    bool first = false;
    bool second = true;
    Response responses[6];

    void draw() {
        responses[0] = button("Додати вставку", ButtonKind::Normal, 160);
        responses[1] = button("Видалити", ButtonKind::Danger, 92);
        responses[2] = toggle(first);
        responses[3] = toggle(second);
        const Palette dark = palette(Appearance::Dark);
        responses[4] =
            plate_button(dark, {300, 20}, {500, 64}, "Відкрити файл", Plate::Primary, PlateIcon::None);
        responses[5] =
            plate_button(dark, {300, 100}, {472, 136}, "Налаштування", Plate::Plain, PlateIcon::Gear);
    }
};

// Guards against ids that collide (two controls answering one click), clicks that
// fire on press or on a release that began elsewhere, and toggles that do not flip.
TEST_F(Headless, a_click_reaches_only_the_control_pressed_and_released_on) {
    constexpr int kNone = -1;
    const struct {
        int press;
        int release;
        int clicked;
    } cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {0, 1, kNone}, {kNone, 4, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("press " + std::to_string(c.press) + " release " + std::to_string(c.release));
        Board board;
        frame([&] { board.draw(); });
        const auto at = [&](int i) { return i == kNone ? ImVec2(700, 500) : centre(board.responses[i]); };
        const ImVec2 press = at(c.press);
        const ImVec2 release = at(c.release);
        const bool first_before = board.first;
        const bool second_before = board.second;

        frame([&] { board.draw(); }, {press, true});
        for (const Response& r : board.responses) {
            EXPECT_FALSE(r.clicked);
        }
        frame([&] { board.draw(); }, {release, true});
        frame([&] { board.draw(); }, {release, false});
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(board.responses[i].clicked, i == c.clicked) << i;
            EXPECT_EQ(board.responses[i].hovered, i == c.release && c.release != kNone) << i;
        }
        EXPECT_EQ(board.first != first_before, c.clicked == 2);
        EXPECT_EQ(board.responses[2].changed, c.clicked == 2);
        EXPECT_EQ(board.second != second_before, c.clicked == 3);
        EXPECT_EQ(board.responses[3].changed, c.clicked == 3);
    }
}

// The knob's centre and the track colour the last frame painted for a toggle.
struct Painted {
    float knob_x = NAN;
    bool track_found = false;
};

Painted painted_toggle(const Response& r, float t) {
    Painted p;
    float sum = 0;
    int count = 0;
    for (const ImDrawVert& v : testing::vertices_in(r.min, r.max)) {
        if (v.col == IM_COL32_WHITE) {  // the knob's opaque vertices ring its centre
            sum += v.pos.x;
            ++count;
        }
    }
    p.knob_x = count > 0 ? sum / count : NAN;
    const Colour off = palette(Appearance::Dark).disabled;
    const Colour on = palette(Appearance::Dark).accent;
    const auto mix = [t](int a, int b) { return static_cast<std::uint8_t>(a * (1 - t) + b * t + 0.5f); };
    const Colour track{mix(off.r, on.r), mix(off.g, on.g), mix(off.b, on.b), 255};
    p.track_found = testing::drew_colour(track, r.min, r.max);
    return p;
}

// A second click within 0.12 s must turn the knob back from where it stands, not
// jump to an end; each frame of 0.02 s moves it a sixth of the way.
TEST_F(Headless, toggle_knob_moves_linearly_for_0_12_s_and_reverses_where_it_stands) {
    bool on = false;
    Response r;
    const auto draw = [&] { r = toggle(on); };
    frame(draw);
    const ImVec2 at = centre(r);
    const struct {
        bool down;
        bool on;
        float t;
        bool changed;
    } steps[] = {
        {true, false, 0, false},        {false, true, 1 / 6.0f, true},  {false, true, 2 / 6.0f, false},
        {true, true, 3 / 6.0f, false},  {false, false, 2 / 6.0f, true}, {false, false, 1 / 6.0f, false},
        {false, false, 0, false},       {false, false, 0, false},       {true, false, 0, false},
        {false, true, 1 / 6.0f, true},  {false, true, 2 / 6.0f, false}, {false, true, 3 / 6.0f, false},
        {false, true, 4 / 6.0f, false}, {false, true, 5 / 6.0f, false}, {false, true, 1, false},
        {false, true, 1, false},
    };
    int index = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        frame(draw, {at, s.down});
        EXPECT_EQ(on, s.on);
        EXPECT_EQ(r.changed, s.changed);
        EXPECT_EQ(r.animating, s.t > 0.001f && s.t < 0.999f);
        const Painted p = painted_toggle(r, s.t);
        EXPECT_NEAR(p.knob_x, (r.min.x + 10) * (1 - s.t) + (r.max.x - 10) * s.t, 0.05f);
        EXPECT_TRUE(p.track_found);
    }
}

// Guards the hover shade (6 % toward white in dark mode, 4 % toward black in light
// mode, plates always toward white) and the colours each kind and mode paints.
TEST_F(Headless, controls_paint_the_colours_of_their_kind_and_mode) {
    enum class Control { Normal, Danger, Accent, PrimaryPlate, PlainPlate, Select };
    const struct {
        bool dark;
        Control control;
        bool hovered;
        std::uint32_t fill;
        std::uint32_t label;
    } cases[] = {
        {true, Control::Normal, false, 0x1c1d21, 0xecebe7},
        {true, Control::Normal, true, 0x2a2b2e, 0xecebe7},
        {false, Control::Normal, true, 0xf5f5f5, 0x1b1d22},
        {false, Control::Normal, false, 0xffffff, 0x1b1d22},
        {true, Control::Danger, true, 0x2a2b2e, 0xf5a3a3},
        {false, Control::Danger, false, 0xffffff, 0x8a2b2b},
        {true, Control::Accent, false, 0xd97757, 0xffffff},
        {false, Control::Accent, true, 0xd07254, 0xffffff},
        {false, Control::PrimaryPlate, true, 0xdb7f61, 0xffffff},
        {false, Control::PlainPlate, true, 0xffffff, 0x1b1d22},
        {true, Control::PlainPlate, true, 0x2a2b2e, 0xecebe7},
        {false, Control::Select, true, 0xf5f5f5, 0x1b1d22},
        {true, Control::Select, false, 0x1c1d21, 0xecebe7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.control)) + (c.dark ? " dark" : " light") +
                     (c.hovered ? " hovered" : ""));
        if (c.dark) {
            ImGui::StyleColorsDark();
        } else {
            ImGui::StyleColorsLight();
        }
        const Palette plate_palette = palette(c.dark ? Appearance::Dark : Appearance::Light);
        const ImVec2 min(20, 20);
        const ImVec2 max(220, 56);
        const auto draw = [&] {
            switch (c.control) {
                case Control::Normal:
                    button("Кнопка", ButtonKind::Normal, 200);
                    break;
                case Control::Danger:
                    button("Видалити", ButtonKind::Danger, 200);
                    break;
                case Control::Accent:
                    button("Далі", ButtonKind::Accent, 200);
                    break;
                case Control::PrimaryPlate:
                    plate_button(plate_palette, min, max, "Відкрити", Plate::Primary, PlateIcon::None);
                    break;
                case Control::PlainPlate:
                    plate_button(plate_palette, min, max, "Налаштування", Plate::Plain, PlateIcon::Gear);
                    break;
                case Control::Select:
                    select("idle", "Вписати", {"Вписати", "Заповнити"}, 200);
                    break;
            }
        };
        const Mouse mouse{c.hovered ? ImVec2(60, 38) : ImVec2(700, 500), false};
        frame(draw, mouse);
        frame(draw, mouse);
        EXPECT_TRUE(drew_colour(rgb(c.fill), min, max));
        EXPECT_TRUE(drew_colour(rgb(c.label), min, max));
    }
}

// The popup of the select is open while a window with the popup flag is on ImGui's stack.
ImGuiWindow* open_popup() {
    const ImGuiContext& g = *GImGui;
    return g.OpenPopupStack.Size == 0 ? nullptr : g.OpenPopupStack[0].Window;
}

// The centre of option `i` in the open popup: 6 points of menu margin, rows 30
// high with ImGui's item spacing between them.
ImVec2 option_centre(int i) {
    const ImGuiWindow& popup = *open_popup();
    const float pitch = 30 + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(popup.Pos.x + popup.Size.x / 2, popup.Pos.y + 6 + 15 + i * pitch);
}

// Guards the popup's toggling on the field, the result of a click on an option
// (also the current one), closing on an outside click, the chosen-option colour,
// the popup's place and width, and two selects not sharing a popup.
TEST_F(Headless, select_opens_on_its_field_and_reports_the_option_clicked) {
    const std::array<std::string_view, 2> idle = {"Показати вставку", "Пропустити вставку"};
    std::string current = "Показати вставку";
    std::optional<std::size_t> idle_result;
    std::optional<std::size_t> fit_result;
    const auto draw = [&] {
        idle_result = select("idle", current, idle, 210);
        fit_result = select("fit", "Вписати", {"Вписати", "Заповнити"}, 210);
    };
    const ImVec2 idle_field(100, 38);  // the first field spans (20, 20)-(230, 56)
    const ImVec2 fit_field(100, 78);   // the second (20, 60)-(230, 96)
    const ImVec2 outside(700, 500);
    const Colour chosen = palette(Appearance::Dark).accent_text;
    frame(draw);

    click(draw, idle_field);
    EXPECT_FALSE(idle_result.has_value());
    frame(draw);
    ASSERT_NE(open_popup(), nullptr);
    EXPECT_EQ(open_popup()->Pos.x, 20);
    EXPECT_EQ(open_popup()->Pos.y, 56);
    const float widest = std::max(layout(idle[0], ui_font(14, 500), 0).extent.x,
                                  layout(idle[1], ui_font(14, 500), 0).extent.x);
    EXPECT_FLOAT_EQ(open_popup()->Size.x, std::max(widest + 36, 210.0f));
    // The current option, and only it, is in the accent text colour.
    EXPECT_TRUE(drew_colour(chosen, option_centre(0) - ImVec2(200, 15), option_centre(0) + ImVec2(200, 15)));
    EXPECT_FALSE(drew_colour(chosen, option_centre(1) - ImVec2(200, 15), option_centre(1) + ImVec2(200, 15)));

    click(draw, idle_field);  // a click on the open field closes it
    frame(draw);
    EXPECT_EQ(open_popup(), nullptr);

    click(draw, idle_field);
    frame(draw);
    const ImVec2 second = option_centre(1);
    frame(draw, {second, true});
    EXPECT_FALSE(idle_result.has_value());
    frame(draw, {second, false});
    EXPECT_EQ(idle_result, 1u);
    frame(draw);
    EXPECT_EQ(open_popup(), nullptr);

    current = "Пропустити вставку";  // the current option again still answers
    click(draw, idle_field);
    frame(draw);
    click(draw, option_centre(1));
    EXPECT_EQ(idle_result, 1u);

    current = "Щось інше";  // equal to neither: no option is marked
    click(draw, idle_field);
    frame(draw);
    ASSERT_NE(open_popup(), nullptr);
    const ImGuiWindow& popup = *open_popup();
    EXPECT_FALSE(drew_colour(chosen, popup.Pos, popup.Pos + popup.Size));
    click(draw, outside);
    EXPECT_FALSE(idle_result.has_value());
    frame(draw);
    EXPECT_EQ(open_popup(), nullptr);

    click(draw, fit_field);  // the other select opens its own popup, below itself
    frame(draw);
    ASSERT_NE(open_popup(), nullptr);
    EXPECT_EQ(open_popup()->Pos.y, 96);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
    click(draw, option_centre(0));
    EXPECT_EQ(fit_result, 0u);
    EXPECT_FALSE(idle_result.has_value());
}

// Keyboard focus shows the accent ring outside the control and Space activates it.
TEST_F(Headless, keyboard_focus_rings_the_control_and_space_clicks_it) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    constexpr int kDown = 1;
    constexpr int kSpace = 2;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    Response r;
    int clicks = 0;
    const auto draw = [&] {
        r = button("Додати вставку", ButtonKind::Normal, 160);
        clicks += r.clicked ? 1 : 0;
    };
    const auto key_frame = [&](int key, bool down) {
        io.KeysDown[key] = down;
        frame(draw);
    };
    frame(draw);
    EXPECT_FALSE(r.focused);
    EXPECT_FALSE(drew_colour(palette(Appearance::Dark).accent, r.min - ImVec2(5, 5), r.max + ImVec2(5, 5)));
    key_frame(kDown, true);
    key_frame(kDown, false);
    frame(draw);
    ASSERT_TRUE(r.focused);
    // The ring's stroke lies 2..4 points outside the button (its anti-aliased edge
    // vertices one point further) and never reaches over the button's straight edges.
    const Colour accent = palette(Appearance::Dark).accent;
    EXPECT_TRUE(drew_colour(accent, r.min - ImVec2(5.5f, 5.5f), r.max + ImVec2(5.5f, 5.5f)));
    EXPECT_FALSE(drew_colour(accent, r.min + ImVec2(-0.5f, 13), r.max - ImVec2(-0.5f, 13)));
    EXPECT_FALSE(drew_colour(accent, r.min + ImVec2(13, -0.5f), r.max - ImVec2(13, -0.5f)));
    EXPECT_EQ(clicks, 0);
    key_frame(kSpace, true);
    key_frame(kSpace, false);
    frame(draw);
    EXPECT_EQ(clicks, 1);
}

// The one rule of click versus drag, for every control: frame by frame, where
// the pointer is and what the area reports ("h" hovered, "H" held, "c" clicked,
// "s" drag started, "d" dragged, "e" drag stopped). The area spans 100..200 x
// 100..140; the toolkit's drag threshold is 6 points.
TEST_F(Headless, an_area_senses_clicks_and_drags_by_one_rule) {
    const ImRect area(ImVec2(100, 100), ImVec2(200, 140));
    const ImVec2 in(150, 120), near(153, 122), far(170, 120), out(300, 120);
    const struct {
        const char* what;
        Senses senses;
        std::vector<Mouse> frames;
        std::vector<std::string> sensed;
    } cases[] = {
        {"a click", Senses::ClicksAndDrags, {{in}, {in, true}, {in}}, {"h", "hH", "hc"}},
        {"a press moved less than the threshold is still a click",
         Senses::ClicksAndDrags,
         {{in}, {in, true}, {near, true}, {near}},
         {"h", "hH", "hH", "hc"}},
        {"a drag is no click",
         Senses::ClicksAndDrags,
         {{in}, {in, true}, {far, true}, {far, true}, {far}},
         {"h", "hH", "hHsd", "hHd", "he"}},
        {"a drag that leaves the area goes on until the release",
         Senses::ClicksAndDrags,
         {{in}, {in, true}, {out, true}, {out}},
         {"h", "hH", "Hsd", "e"}},
        {"a button takes a press moved on it as a click",
         Senses::Clicks,
         {{in}, {in, true}, {far, true}, {far}},
         {"h", "hH", "hH", "hc"}},
        {"a press that began elsewhere is nothing",
         Senses::ClicksAndDrags,
         {{out, true}, {in, true}, {in}},
         {"", "", "h"}},
    };
    frame([] {});  // the window exists, so the pointer can hover it from the first case on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            Sensed sensed;
            frame([&] { sensed = sense(ImGui::GetID("area"), area, c.senses); }, c.frames[k]);
            std::string flags;
            for (const auto& [on, letter] :
                 {std::pair{sensed.hovered, 'h'}, std::pair{sensed.held, 'H'}, std::pair{sensed.clicked, 'c'},
                  std::pair{sensed.drag_started, 's'}, std::pair{sensed.dragged, 'd'},
                  std::pair{sensed.drag_stopped, 'e'}}) {
                if (on)
                    flags += letter;
            }
            EXPECT_EQ(flags, c.sensed[k]) << "frame " << k;
        }
        frame([] {});
    }
}

}  // namespace
}  // namespace velmora::design
