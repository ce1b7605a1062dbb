// Thumbnail textures in the GUI's OpenGL context (shared by both windows).
#include <cstdint>

#include "app/preview/previews.hpp"
#include "app/video_paint/gl.hpp"

namespace velmora::preview {
namespace {

// Keeps the handle's data and the GL texture it refers to in one allocation, so a single reference
// count governs both.
struct GlThumbnail {
    Thumbnail thumbnail;
    video_paint::gl::TextureObject object;
};

}  // namespace

Loader gl_loader() {
    return [](std::string name, const media::frame::RgbaImage& image) -> ThumbnailHandle {
        namespace gl = video_paint::gl;
        auto made = std::make_shared<GlThumbnail>();
        made->object = gl::make_texture(gl::Filter::Linear);
        // The width is widened before the multiplication, so the row size can't wrap at 32 bits:
        // 320 pixels give 1280.
        if (!made->object ||
            !gl::upload(made->object, gl::Format::Rgba8, image.width, image.height, image.pixels.data(),
                        static_cast<std::int64_t>(image.width) * 4, true))
            return nullptr;
        gl::label(gl::Kind::Texture, made->object.id(), name);
        // `name` is moved from here, so the label has to be set first.
        made->thumbnail = {std::move(name),
                           reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(made->object.id())),
                           image.width, image.height};
        // Shares ownership of the whole `GlThumbnail` but points at its `thumbnail` member, so the
        // texture object lasts until the last handle goes.
        return ThumbnailHandle(made, &made->thumbnail);
    };
}

}  // namespace velmora::preview
