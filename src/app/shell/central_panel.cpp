// App::central_panel: the one content area of the main window, drawn in this
// order: picture slots, the picture area's size for the engine, the home
// screen while nothing is open, the main picture, the insert with its letterbox bars, the playback bar, the
// title strip, the error notice, then the picture widget with the window move, the clicks and the context
// menu.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/design/controls.hpp"
#include "app/design/fonts.hpp"
#include "app/shell/app.hpp"
#include "app/shell/site.hpp"
#include "app/stats/stats.hpp"

namespace velmora::app {
namespace {

using design::faded;
using design::straight;
using Rgba = design::Premultiplied;

constexpr float title_strip_height = 28;
constexpr Rgba title_strip_fill{24, 24, 27, 205};
constexpr Rgba title_text{235, 235, 235, 255};
constexpr Rgba title_icon{200, 200, 200, 255};
constexpr Rgba notice_fill{37, 18, 22, 235};
constexpr auto notice_life = std::chrono::seconds(5);
constexpr auto notice_repaint = std::chrono::milliseconds(250);

video_paint::Rect rect_of(const Box& box) {
    return {{box.x0, box.y0}, {box.x1, box.y1}};
}

void sync_slot(PictureSlot& slot, std::string_view name, const std::optional<conductor::DeckView>& deck,
               const video_paint::VideoPainter& painter) {
    std::optional<Newest> newest;
    if (deck && deck->frame)
        newest = Newest{deck->frame_serial, *deck->frame};
    slot.texture.sync(name, newest, painter, video_paint::statistics_sink());
    if (!newest)
        return;
    // The deck's natural size is the display shape (pixel aspect applied); the
    // stored picture may be anamorphic.
    const bool shaped = deck->natural_size.width != 0 && deck->natural_size.height != 0;
    slot.width = shaped ? deck->natural_size.width : static_cast<std::uint32_t>(newest->picture.width());
    slot.height = shaped ? deck->natural_size.height : static_cast<std::uint32_t>(newest->picture.height());
}

// The shown item: the insert while an insert is active, else the main video.
const std::optional<conductor::DeckView>& shown_deck(const conductor::View& view) {
    return view.insert_active ? view.insert : view.main;
}

// The whole panel as one widget that senses clicks and drags. It is made after
// every control drawn over the picture, so that those take the pointer first.
design::Sensed picture_area(ImGuiID id, const Box& panel) {
    if (panel.width() <= 0 || panel.height() <= 0)
        return {};
    return design::sense(id, ImRect({panel.x0, panel.y0}, {panel.x1, panel.y1}),
                         design::Senses::ClicksAndDrags);
}

}  // namespace

PanelOutput App::central_panel(const conductor::View& view, bool over_banner, bool show_home,
                               host::Host& host, Instant frame_start, const host::FrameInput& input) {
    PanelOutput output;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    // The panel's opaque black fill is the shell's clear colour: every frame
    // starts from opaque black, so the panel draws no background of its own (a
    // window-sized quad costs a software renderer more than the rest of an idle frame).
    ImGui::Begin("central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
    // The panel is the display itself (the window may not shrink below the
    // toolkit's minimum window size).
    const ImVec2 origin{0, 0}, size = io.DisplaySize;
    const Box panel{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    ImDrawList& list = *ImGui::GetWindowDrawList();

    sync_slots(view);
    send_picture_max(panel);

    const ImGuiID picture_id = ImGui::GetID("picture");
    const bool menu_open_at_start = context_menu::is_open(picture_id);
    const ImRect area({panel.x0, panel.y0}, {panel.x1, panel.y1});
    if (show_home) {
        auto action = home::show(area, recent_shown_, {product_name(), product_version(), site_page()});
        if (action && !over_banner)
            carry_out(*action);
    }

    paint_pictures(list, view, panel);

    const hud::HudOutput hud =
        hud_.show(area, view, over_banner ? conductor::Sender() : tx_, frame_start, *repaint_);
    output.hide_pointer = hud.hide_cursor;
    if (hud.open_settings && !over_banner)
        run(menu::MenuCommand::Settings);
    if (hud.opacity > 0)
        draw_title_strip(list, view, panel, hud.opacity);
    output.caption_alpha = shown_deck(view) ? hud.opacity : 1.0f;

    const bool fullscreen = host.window().fullscreen;
    draw_notice(list, view, panel, monotonic_());

    const design::Sensed picture = picture_area(picture_id, panel);
    if (picture.drag_started && io.MouseDown[ImGuiMouseButton_Left] && !over_banner)
        host.command(host::StartDrag{});
    interpret_clicks(host, view, input,
                     {.area_interacted = picture.hovered || picture.held,
                      .area_clicked = picture.clicked,
                      .menu_open_at_start = menu_open_at_start,
                      .over_banner = over_banner,
                      .frame_start = frame_start,
                      .panel = {panel.x0, panel.y0, panel.x1, panel.y1}});

    const auto& deck = shown_deck(view);
    const context_menu::MenuState menu{deck.has_value(), deck && deck->playing, view.muted, fullscreen,
                                       view.insert_active};
    const bool escape = std::ranges::any_of(input.keys, [](const host::KeyPress& press) {
        return press.key == host::Key::Escape;  // what the shortcuts left
    });
    auto chosen = context_menu::popup(picture_id, picture.hovered, escape, menu);
    if (!over_banner)
        output.action = chosen;
    ImGui::End();
    return output;
}

void App::sync_slots(const conductor::View& view) {
    // A slot never shows a picture of a file that is no longer open: another
    // main deck (one without video among them) starts from an empty slot.
    if (!view.main || view.main->opening != main_texture_.opening)
        main_texture_ = PictureSlot{.opening = view.main ? view.main->opening : 0};
    if (view.main)
        sync_slot(main_texture_, "main", view.main, *painter_);
    if (view.insert && view.insert->frame)
        sync_slot(insert_texture_, "insert", view.insert, *painter_);
    else if (!view.insert_active)
        insert_texture_ = PictureSlot{};
    // While an insert is active without a picture, its slot keeps the last one.
}

void App::send_picture_max(const Box& panel) {
    auto pixels = area_pixels(panel.width(), panel.height(), ImGui::GetIO().DisplayFramebufferScale.x);
    if (stats::on())
        stats::send(stats::StatsEvent::AreaSize{pixels});
    if (pixels == picture_max_ || pixels.first == 0)
        return;
    picture_max_ = pixels;
    send(conductor::Command::PictureMax{pixels.first, pixels.second});
}

void App::paint_pictures(ImDrawList& list, const conductor::View& view, const Box& panel) {
    using velmora_core::schedule::InsertFit;
    const video_paint::Rect clip{list.GetClipRectMin(), list.GetClipRectMax()};
    if (main_texture_.width != 0) {
        Box picture = place_picture(panel, main_texture_.width, main_texture_.height, InsertFit::Fit);
        main_texture_.texture.paint(list, *painter_, video_paint::Slot::Main, rect_of(picture), 1.0f, clip);
    }
    const float a = view.alpha;
    if (insert_texture_.width == 0 || !(a > 0))
        return;
    Box picture = place_picture(panel, insert_texture_.width, insert_texture_.height, settings_.insert_fit);
    const ImU32 bar_colour = straight(faded({0, 0, 0, 255}, a));
    for (const Box& bar : letterbox(panel, picture)) {
        if (bar.width() > 0 && bar.height() > 0)
            list.AddRectFilled({bar.x0, bar.y0}, {bar.x1, bar.y1}, bar_colour);
    }
    insert_texture_.texture.paint(list, *painter_, video_paint::Slot::Insert, rect_of(picture), a,
                                  rect_of(panel));
}

void App::draw_title_strip(ImDrawList& list, const conductor::View& view, const Box& panel, float a) {
    list.AddRectFilled({panel.x0, panel.y0}, {panel.x1, panel.y0 + title_strip_height},
                       straight(faded(title_strip_fill, a)));
    const auto& deck = shown_deck(view);
    const std::string title = deck ? deck->name : std::string();
    const float wrap = std::max(panel.width() - 168, 40.0f) - 22;
    const design::FontId font{13, std::string(design::kProportional)};
    const auto galley = design::ellipsized(title, font, straight(faded(title_text, a)), wrap);
    const float t = title.empty() ? 0.0f : galley.extent.x;
    const float cx = (panel.x0 + panel.x1) / 2, my = panel.y0 + title_strip_height / 2;
    const float gx = cx - (t + 22) / 2;
    const ImU32 icon = straight(faded(title_icon, a));
    list.AddRect({gx + 1.5f, my - 7}, {gx + 12.5f, my + 7}, icon, 2.0f, 0, 1.2f);
    list.AddTriangleFilled({gx + 5, my - 3}, {gx + 9.5f, my}, {gx + 5, my + 3}, icon);
    if (!title.empty())
        galley.paint(list, {gx + 22, my - galley.extent.y / 2});
}

void App::draw_notice(ImDrawList& list, const conductor::View& view, const Box& panel, Instant now) {
    if (view.error && view.error->serial != notice_serial_) {
        notice_serial_ = view.error->serial;
        notice_ = Notice{now, view.error->text};
    }
    if (!notice_)
        return;
    if (now - notice_->shown_at > notice_life) {
        notice_.reset();
        return;
    }
    repaint_->after(notice_repaint);
    const float size = 15;
    ImFont* font = design::font(design::FontId{size, std::string(design::kProportional)});
    const float wrap = std::max(panel.width() - 80, 120.0f);
    const char* begin = notice_->text.data();
    const char* end = begin + notice_->text.size();
    const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
    const float cx = (panel.x0 + panel.x1) / 2, cy = panel.y0 + 56;
    const ImVec2 box_min{cx - (text.x + 32) / 2, cy - (text.y + 20) / 2};
    const ImVec2 box_max{cx + (text.x + 32) / 2, cy + (text.y + 20) / 2};
    list.AddRectFilled(box_min, box_max, straight(notice_fill), 14.0f);
    list.AddText(font, size, {box_min.x + 16, box_min.y + 10}, IM_COL32(255, 255, 255, 255), begin, end,
                 wrap);
}

void App::interpret_clicks(host::Host& host, const conductor::View& view, const host::FrameInput& input,
                           clicks::FrameInput frame) {
    for (const auto& button : input.buttons) {
        frame.events.push_back(
            {button.pressed ? clicks::ButtonEvent::Kind::Press : clicks::ButtonEvent::Kind::Release, button.x,
             button.y});
    }
    frame.interval = appkit_input::interval_from_seconds(host.double_click_seconds());
    auto taken = host.presses();
    auto now = monotonic_();
    for (auto action : clicks::interpret(clicks_, presses_, taken, now, frame)) {
        if (action == clicks::ClickAction::TogglePause)
            send(conductor::Command::TogglePause{});
        else
            actual_size(host, view.main);
    }
}

}  // namespace velmora::app
