#include "app/video_paint/texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::app {

namespace gl = video_paint::gl;
using video_paint::Rect;

namespace {

// Opacity as a premultiplied white tint: each channel round(opacity × 255), clamped.
ImU32 tint(float opacity) {
    const float scaled = std::floor(opacity * 255.0f + 0.5f);
    const auto channel = static_cast<ImU32>(scaled > 0.0f ? std::min(scaled, 255.0f) : 0.0f);
    return IM_COL32(channel, channel, channel, channel);
}

// One picture value, not two equal ones: the handles share their pixels.
bool same_picture(const media::frame::Frame& a, const media::frame::Frame& b) {
    if (const auto* native = a.native())
        return b.native() != nullptr && native->get() == b.native()->get();
    return b.rgba() != nullptr && a.rgba()->get() == b.rgba()->get();
}

// The CPU path's pixels are premultiplied; the GUI renderer blends straight
// alpha, so the image is drawn between a switch to premultiplied blending and
// a reset of the renderer's state.
void premultiplied_blending(const ImDrawList*, const ImDrawCmd*) {
    gl::use_premultiplied_blending();
}

}  // namespace

void Texture::sync(std::string_view name, const std::optional<Newest>& newest,
                   const video_paint::VideoPainter& painter, const video_paint::UploadSink& on_upload) {
    if (!newest)
        return;
    // Serials start at 1 again with every video opened: the same serial from
    // another picture is a new picture.
    if (newest->serial == serial_ && taken_ && same_picture(*taken_, newest->picture) &&
        (texture_ || gpu_frame_))
        return;
    serial_ = newest->serial;
    taken_ = newest->picture;
    if (painter.accepts(newest->picture)) {
        gpu_frame_ = newest->picture;
        texture_.reset();
        return;
    }
    gpu_frame_.reset();
    upload(name, newest->picture, on_upload);
}

void Texture::upload(std::string_view name, const media::frame::Frame& picture,
                     const video_paint::UploadSink& on_upload) {
    const media::frame::Frame::Image image = picture.to_image();
    if (on_upload)
        on_upload(std::uint64_t{image->width} * image->height * 4);
    // An existing texture keeps its GL name and is refilled in place.
    const bool reallocate = !texture_ || texture_->width != image->width || texture_->height != image->height;
    if (!texture_) {
        texture_ = GuiTexture{.texture = gl::make_texture(gl::Filter::Linear)};
        gl::label(gl::Kind::Texture, texture_->texture.id(), name);
    }
    texture_->width = image->width;
    texture_->height = image->height;
    gl::upload(texture_->texture, gl::Format::Rgba8, image->width, image->height, image->pixels.data(),
               std::int64_t{image->width} * 4, reallocate);
}

void Texture::paint(ImDrawList& list, video_paint::VideoPainter& painter, video_paint::Slot slot,
                    Rect picture, float opacity, Rect clip) const {
    list.PushClipRect(clip.min, clip.max, true);
    const ImVec2 clip_min = list.GetClipRectMin();
    const ImVec2 clip_max = list.GetClipRectMax();
    if (gpu_frame_) {
        const Rect visible{{std::max(picture.min.x, clip_min.x), std::max(picture.min.y, clip_min.y)},
                           {std::min(picture.max.x, clip_max.x), std::min(picture.max.y, clip_max.y)}};
        if (visible.min.x < visible.max.x && visible.min.y < visible.max.y) {
            constexpr float smallest = std::numeric_limits<float>::min();
            const float w = std::max(picture.max.x - picture.min.x, smallest);
            const float h = std::max(picture.max.y - picture.min.y, smallest);
            const video_paint::UvRect uv{
                (visible.min.x - picture.min.x) / w, (visible.min.y - picture.min.y) / h,
                (visible.max.x - picture.min.x) / w, (visible.max.y - picture.min.y) / h};
            painter.callback(slot, *gpu_frame_, visible, uv, opacity).add_to(list);
        }
    } else if (texture_) {
        list.AddCallback(&premultiplied_blending, nullptr);
        list.AddImage(texture_id(), picture.min, picture.max, {0.0f, 0.0f}, {1.0f, 1.0f}, tint(opacity));
        list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    list.PopClipRect();
}

ImTextureID Texture::texture_id() const {
    if (!texture_)
        return nullptr;
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_->texture.id()));
}

}  // namespace velmora::app
