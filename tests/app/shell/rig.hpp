// A headless frame loop for App: a Dear ImGui context with no window (one font
// atlas for the whole test program), a Host that records what it is asked, a
// painter that records where pictures go, an engine start that keeps the
// command channel's receiving end, and a monotonic clock the test steps.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/design/fonts.hpp"
#include "app/design/palette.hpp"
#include "app/shell/app.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using conductor::Command;

class FakeHost final : public host::Host {
public:
    host::WindowInfo info;
    std::vector<host::ViewportCommand> commands;
    std::vector<fs::path> opened;  // handed out at the next call
    std::vector<float> caption_alphas;
    double double_click = 0.5;  // SDL's own default

    host::WindowInfo window() override { return info; }
    void command(host::ViewportCommand command) override { commands.push_back(std::move(command)); }
    void set_caption_alpha(float alpha) override { caption_alphas.push_back(alpha); }
    std::vector<fs::path> opened_files() override { return std::exchange(opened, {}); }
    std::vector<appkit_input::Press> presses() override { return {}; }
    std::string gpu_description() override { return "none"; }
    double double_click_seconds() override { return double_click; }
};

// Takes every picture for the GPU and records each paint instead of drawing it.
class RecordingPainter final : public video_paint::VideoPainter {
public:
    struct Paint {
        video_paint::Slot slot;
        video_paint::Rect rect;
        video_paint::UvRect uv;
        float opacity;
    };
    std::shared_ptr<std::vector<Paint>> paints = std::make_shared<std::vector<Paint>>();

    bool accepts(const media::frame::Frame&) const override { return true; }
    video_paint::Shape callback(video_paint::Slot slot, const media::frame::Frame&, video_paint::Rect rect,
                                video_paint::UvRect uv, float opacity) override {
        paints->push_back({slot, rect, uv, opacity});
        return {};
    }
};

class AnsweringDialog final : public host::OpenDialog {
public:
    explicit AnsweringDialog(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
    std::optional<fs::path> choose() override { return answer_; }

private:
    std::optional<fs::path> answer_;
};

inline ImFontAtlas& shared_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* built = new ImFontAtlas;
        design::install_fonts(*built);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        built->GetTexDataAsAlpha8(&pixels, &width, &height);
        return built;
    }();
    return *atlas;
}

// A picture of the given size; the recording painter never reads its pixels.
inline media::frame::Frame picture(std::uint64_t width, std::uint64_t height) {
    auto native = std::make_shared<media::frame::NativePicture>();
    native->width = width;
    native->height = height;
    return media::frame::Frame(media::frame::Frame::Native(std::move(native)));
}

inline conductor::DeckView deck(std::string name, std::uint32_t width = 0, std::uint32_t height = 0,
                                std::uint64_t serial = 1) {
    conductor::DeckView view;
    view.name = std::move(name);
    view.natural_size = {width, height};
    if (width != 0 && height != 0) {
        view.frame = picture(width, height);
        view.frame_serial = serial;
    }
    return view;
}

struct RigOptions {
    std::vector<fs::path> paths;
    velmora_core::schedule::Settings settings = velmora_core::schedule::Settings::defaults();
    std::optional<fs::path> dialog_answer;
    fs::path data_dir;                            // empty: a fresh temporary folder
    host::SecondWindow* second_window = nullptr;  // none: settings drawn inside the main window
    bool runs_schedule = true;
    std::shared_ptr<data_folder::ScheduleLock> schedule;  // none: runs_schedule stands
    std::optional<update::Setup> update;                  // none: the program's own updater
};

class Rig {
public:
    explicit Rig(RigOptions options = {}) {
        context_ = ImGui::CreateContext(&shared_atlas());
        ImGui::GetIO().IniFilename = nullptr;
        data_dir = options.data_dir.empty() ? fresh_folder() : options.data_dir;
        app::AppParts parts;
        parts.repaint = repaint;
        parts.data_dir = data_dir;
        parts.settings = options.settings;
        parts.settings_seen = settings_file::load(data_dir).seen;  // as start-up would have seen it
        parts.paths = options.paths;
        parts.painter = std::make_unique<RecordingPainter>(painter);
        parts.dialog = std::make_unique<AnsweringDialog>(options.dialog_answer);
        parts.engine = [this](conductor::Connections connections) {
            receiver = std::move(connections.commands);
            view = connections.view;
        };
        parts.monotonic = [this] { return now; };
        parts.appearance = [this] { return appearance; };
        parts.second_window = options.second_window;
        parts.runs_schedule = options.runs_schedule;
        parts.schedule = std::move(options.schedule);
        if (options.update) {
            options.update->monotonic = [this] { return now; };
            parts.updater.emplace(std::move(*options.update));
        }
        // Thumbnails without GStreamer or GL: a small grey picture for every file.
        parts.thumbnail_decoder = [](const fs::path&) {
            return std::optional(media::frame::Frame(
                media::frame::Frame::from_rgba(16, 9, std::vector<std::uint8_t>(16 * 9 * 4, 128))));
        };
        parts.thumbnail_loader = [](std::string name, const media::frame::RgbaImage& image) {
            return std::make_shared<const preview::Thumbnail>(
                preview::Thumbnail{std::move(name), nullptr, image.width, image.height});
        };
        app = app::App::create(std::move(parts));
    }
    ~Rig() {
        app.reset();
        ImGui::DestroyContext(context_);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // One frame of `size` points at `scale` pixels per point.
    void frame(host::FrameInput input = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = size;
        io.DisplayFramebufferScale = {scale, scale};
        io.DeltaTime = 1.0f / 60;
        io.MousePos = pointer;
        io.MouseDown[ImGuiMouseButton_Left] = left_down;
        io.MouseDown[ImGuiMouseButton_Right] = right_down;
        ImGui::NewFrame();
        app->ui(host, input);
        ImGui::Render();
    }

    // Every command sent since the previous call, oldest first.
    std::vector<Command> commands() {
        std::vector<Command> taken;
        while (auto command = receiver.try_receive())
            taken.push_back(std::move(*command));
        return taken;
    }

    void publish(conductor::View published) { view->replace(std::move(published)); }

    std::vector<RecordingPainter::Paint>& paints() { return *painter.paints; }

    fs::path fresh_folder() {
        folder_ = std::make_unique<TempDir>();
        return folder_->path() / "data";
    }

    std::shared_ptr<host::Repaint> repaint = std::make_shared<host::Repaint>();
    RecordingPainter painter;
    FakeHost host;
    conductor::Receiver receiver;
    std::shared_ptr<conductor::SharedView> view;
    app::Instant now = app::Instant(std::chrono::hours(1));
    design::Appearance appearance = design::Appearance::Dark;  // the desktop's, as the App asks it
    ImVec2 size{960, 600};
    float scale = 1.0f;
    // The pointer as the GUI sees it in the next frames, in points; unknown at first.
    ImVec2 pointer{-FLT_MAX, -FLT_MAX};
    bool left_down = false;
    bool right_down = false;
    fs::path data_dir;
    std::unique_ptr<app::App> app;

private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<TempDir> folder_;  // the data folder's parent when the rig made it
};

template <class Kind>
std::vector<Kind> of_kind(const std::vector<Command>& commands) {
    std::vector<Kind> found;
    for (const auto& command : commands)
        if (auto* kind = std::get_if<Kind>(&command.kind))
            found.push_back(*kind);
    return found;
}

// A left click at `at`, pressed in one frame and released in the next, as the
// shell hands them over.
inline void click(Rig& rig, ImVec2 at) {
    rig.pointer = at;
    rig.frame();
    rig.left_down = true;
    rig.frame({.buttons = {{true, at.x, at.y}}});
    rig.left_down = false;
    rig.frame({.buttons = {{false, at.x, at.y}}});
}

}  // namespace velmora::testing
