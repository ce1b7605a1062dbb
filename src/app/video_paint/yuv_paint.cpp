/*
 * Draws native pictures in two steps, since ImGui runs callbacks only when it renders its draw
 * lists. callback() stores what the draw needs in a Pending record and returns a shape holding its
 * address. draw() gets that address back from the draw command and passes the record, with the
 * command's clip rectangle, to the GL painter.
 */
#include "app/video_paint/yuv_paint.hpp"

#include <algorithm>

namespace velmora::yuv_paint {

std::expected<std::unique_ptr<GpuVideoPainter>, std::string> GpuVideoPainter::create(
    Target target, video_paint::UploadSink on_upload, nv12_paint::Reads reads) {
    auto gpu = nv12_paint::Nv12Painter::create(target, std::move(on_upload), reads);
    if (!gpu)
        return std::unexpected(gpu.error());
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<GpuVideoPainter>(new GpuVideoPainter(std::move(*gpu)));
}

bool GpuVideoPainter::accepts(const media::frame::Frame& picture) const {
    return picture.native() != nullptr;
}

video_paint::Shape GpuVideoPainter::callback(video_paint::Slot slot, const media::frame::Frame& picture,
                                             video_paint::Rect rect, video_paint::UvRect uv, float opacity) {
    const auto* native = picture.native();
    if (native == nullptr || !*native)
        return {};
    const int frame = ImGui::GetFrameCount();
    // Only records of earlier frames go. Both slots may call within one frame, and the draw list
    // still points at the records already made in it.
    std::erase_if(pending_, [frame](const auto& pending) { return pending->frame < frame; });
    const ImGuiIO& io = ImGui::GetIO();
    auto pending = std::make_unique<Pending>(Pending{
        .frame = frame,
        .owner = this,
        .callback =
            {
                .picture = *native,
                .uv = uv,
                .alpha = opacity,
                .slot = slot,
                .rect = rect,
                .display_origin = ImGui::GetMainViewport()->Pos,
                .display_size = io.DisplaySize,
                .framebuffer_scale = io.DisplayFramebufferScale,
            },
    });
    pending_.push_back(std::move(pending));
    // The record lives on the heap, so this address stays valid when another call in the same
    // frame makes the vector grow.
    return video_paint::Shape(&GpuVideoPainter::draw, pending_.back().get());
}

void GpuVideoPainter::draw(const ImDrawList*, const ImDrawCmd* command) {
    const auto* pending = static_cast<const Pending*>(command->UserCallbackData);
    pending->owner->gpu_.paint(pending->callback, command->ClipRect);
}

std::unique_ptr<video_paint::VideoPainter> make_video_painter(Target target,
                                                              video_paint::UploadSink on_upload) {
    auto painter = GpuVideoPainter::create(target, std::move(on_upload));
    if (painter)
        return std::move(*painter);
    return std::make_unique<video_paint::TexturesOnly>();
}

}  // namespace velmora::yuv_paint
