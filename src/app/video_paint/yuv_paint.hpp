// The GPU video painter: draws decoded 4:2:0 pictures (kind Native) through a
// GL paint callback inside the GUI's own rendering, with no CPU conversion.
// Built once on the GUI's GL context; main thread only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/video_paint/nv12_paint.hpp"
#include "app/video_paint/video_painter.hpp"

namespace velmora::yuv_paint {

using nv12_paint::Target;

class GpuVideoPainter final : public video_paint::VideoPainter {
public:
    // Builds the GL programs on the current context, which must be the one the
    // GUI renders with; the painter must be destroyed with it still current.
    // `on_upload` hears of each picture uploaded, with its plane bytes.
    static std::expected<std::unique_ptr<GpuVideoPainter>, std::string> create(
        Target target, video_paint::UploadSink on_upload = {},
        nv12_paint::Reads reads = nv12_paint::Reads::Gather);

    // Pinned: this frame's draw list points back at the painter.
    GpuVideoPainter(const GpuVideoPainter&) = delete;
    GpuVideoPainter& operator=(const GpuVideoPainter&) = delete;

    bool accepts(const media::frame::Frame& picture) const override;

    // For a Native picture, a callback that draws it; an Rgba one gives the
    // empty shape. Call inside a GUI frame (ImGui::NewFrame … ImGui::Render).
    video_paint::Shape callback(video_paint::Slot slot, const media::frame::Frame& picture,
                                video_paint::Rect rect, video_paint::UvRect uv, float opacity) override;

private:
    // A callback waiting for the GUI to render the frame it was made in.
    struct Pending {
        int frame = 0;
        GpuVideoPainter* owner = nullptr;
        nv12_paint::Callback callback;
    };

    explicit GpuVideoPainter(nv12_paint::Nv12Painter gpu) : gpu_(std::move(gpu)) {}
    static void draw(const ImDrawList* list, const ImDrawCmd* command);

    nv12_paint::Nv12Painter gpu_;
    // Callbacks of the current GUI frame; the draw list points at them, so each
    // lives until a later frame makes a callback (by then its frame is drawn).
    std::vector<std::unique_ptr<Pending>> pending_;
};

// The GPU painter, or the textures-only painter when its GL objects cannot be
// built (pictures then go through the CPU conversion instead of vanishing).
std::unique_ptr<video_paint::VideoPainter> make_video_painter(Target target,
                                                              video_paint::UploadSink on_upload = {});

}  // namespace velmora::yuv_paint
