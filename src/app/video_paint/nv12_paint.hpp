// GL side of the GPU video painter: a program that turns 8-bit 4:2:0 YCbCr into
// RGB while drawing a rectangle (two-plane NV12, three-plane I420), and per slot
// a 64-byte uniform block and plane textures filled once per picture identity.
// GL thread only, inside the GUI's rendering; objects are destroyed there too.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "app/media/frame.hpp"
#include "app/video_paint/gl.hpp"
#include "app/video_paint/video_painter.hpp"

namespace velmora::nv12_paint {

using video_paint::Slot;

// What the framebuffer the GUI draws into stores. Srgb: an sRGB attachment
// with GL_FRAMEBUFFER_SRGB enabled, which encodes linear values on write.
enum class Target : std::uint8_t { Gamma, Srgb };

// How the shader reads the planes: Gather takes the four texels a bilinear tap
// needs from a plane in one read (GL_ARB_texture_gather and GL_ARB_gpu_shader5,
// core in GL 4.0), which costs a software renderer far less than Texels, one
// read per texel.
enum class Reads : std::uint8_t { Gather, Texels };

// One paint of one picture, kept until the GUI renders the frame it was made in.
struct Callback {
    media::frame::Frame::Native picture;
    video_paint::UvRect uv;
    float alpha = 1.0f;
    Slot slot = Slot::Main;
    video_paint::Rect rect;  // where to draw, GUI points
    // The GUI's display when the callback was made, to turn points into framebuffer pixels.
    ImVec2 display_origin;
    ImVec2 display_size;
    ImVec2 framebuffer_scale{1.0f, 1.0f};
};

// The plane textures of the last picture uploaded into a slot.
struct Planes {
    media::frame::Layout layout = media::frame::Layout::Nv12;
    std::uint32_t width = 0;  // luma texels
    std::uint32_t height = 0;
    std::uint32_t chroma_width = 0;
    std::uint32_t chroma_height = 0;
    video_paint::gl::TextureObject luma;
    video_paint::gl::TextureObject chroma;     // NV12: Cb Cr pairs; I420: Cb
    video_paint::gl::TextureObject chroma_cr;  // I420 only
};

struct SlotGpu {
    video_paint::gl::Buffer uniform;  // "nv12 uniform", 64 bytes of Params
    std::optional<Planes> planes;
    media::frame::Frame::Native picture;  // identity of what `planes` hold; keeps it alive
};

class Nv12Painter {
public:
    // Builds both programs for the target on the current GL context, reading
    // the planes as `reads` says where the driver can, else texel by texel.
    static std::expected<Nv12Painter, std::string> create(Target target, video_paint::UploadSink on_upload,
                                                          Reads reads = Reads::Gather);

    // Uploads the callback's picture when its slot holds another one, writes
    // the slot's Params and draws over the callback's rectangle, clipped to
    // `clip` (GUI points, as the draw command carries it).
    void paint(const Callback& callback, const ImVec4& clip);

private:
    Nv12Painter() = default;
    SlotGpu& slot_gpu(Slot slot);
    bool import(SlotGpu& slot, const media::frame::Frame::Native& picture);
    void draw(const SlotGpu& slot, const Callback& callback, const ImVec4& clip) const;

    video_paint::gl::Program nv12_;
    video_paint::gl::Program i420_;
    video_paint::gl::VertexArray empty_vertices_;  // core profiles draw only with a vertex array bound
    std::map<Slot, SlotGpu> slots_;
    video_paint::UploadSink on_upload_;
};

}  // namespace velmora::nv12_paint
