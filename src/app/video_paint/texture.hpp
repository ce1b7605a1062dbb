// One picture slot on screen (main video or insert): each frame it takes the
// newest picture the engine published and draws it through the GPU painter, or
// as an RGBA texture converted on the CPU once per new picture. Main thread
// only, with the GUI's GL context current (the CPU path uploads GL textures).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/media/frame.hpp"
#include "app/video_paint/gl.hpp"
#include "app/video_paint/video_painter.hpp"

namespace velmora::app {

// A deck's newest picture with its serial number.
struct Newest {
    std::uint64_t serial = 0;
    media::frame::Frame picture;
};

class Texture {
public:
    // Takes the newest picture; `name` ("main" or "insert") labels the GUI
    // texture of the CPU path. Nothing given keeps what the slot holds; the
    // picture already taken (same serial, same picture) does no work.
    // `on_upload` hears of CPU uploads.
    void sync(std::string_view name, const std::optional<Newest>& newest,
              const video_paint::VideoPainter& painter, const video_paint::UploadSink& on_upload = {});

    // Draws the slot's picture over `picture` (GUI points) with `opacity` 0..1,
    // clipped to `clip` and to the draw list's own clip rectangle.
    void paint(ImDrawList& list, video_paint::VideoPainter& painter, video_paint::Slot slot,
               video_paint::Rect picture, float opacity, video_paint::Rect clip) const;

    bool holds_gpu_picture() const { return gpu_frame_.has_value(); }
    // The CPU path's texture for ImGui, or null.
    ImTextureID texture_id() const;

private:
    struct GuiTexture {
        video_paint::gl::TextureObject texture;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    void upload(std::string_view name, const media::frame::Frame& picture,
                const video_paint::UploadSink& on_upload);

    // At most one of the two is present.
    std::optional<GuiTexture> texture_;
    std::uint64_t serial_ = 0;
    std::optional<media::frame::Frame> gpu_frame_;
    // The picture last taken, held so that no later picture can take over its
    // address while the slot compares against it.
    std::optional<media::frame::Frame> taken_;
};

}  // namespace velmora::app
