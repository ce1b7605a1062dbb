// Move-only owners of the OpenGL objects this module makes, and the few GL
// helpers the painters share (plane uploads, object labels). Kept free of GL
// headers so the module's public headers do not pull them in.
// Every call here must be made on the GL thread with the owning context current.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace velmora::video_paint::gl {

enum class Kind : std::uint8_t { Texture, Buffer, VertexArray, Program, Shader };

// Deletes one object of that kind; the owning context must be current.
void destroy(Kind kind, unsigned id);

template <Kind K>
class Object {
public:
    Object() = default;
    explicit Object(unsigned id) : id_(id) {}
    Object(Object&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { reset(); }

    unsigned id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

private:
    void reset() {
        if (id_ != 0)
            destroy(K, std::exchange(id_, 0));
    }
    unsigned id_ = 0;
};

using TextureObject = Object<Kind::Texture>;
using Buffer = Object<Kind::Buffer>;
using VertexArray = Object<Kind::VertexArray>;
using Program = Object<Kind::Program>;
using Shader = Object<Kind::Shader>;

// The texel formats of picture planes: one byte (luma, Cb, Cr), a Cb Cr pair, RGBA.
enum class Format : std::uint8_t { R8, Rg8, Rgba8 };

int bytes_per_texel(Format format);

// Sampling a texture gets when it is drawn by the GUI (linear) or read texel by
// texel in a shader (nearest, so a single level is complete).
enum class Filter : std::uint8_t { Linear, Nearest };

// A new 2-D texture with one level, edges clamped.
TextureObject make_texture(Filter filter);

// Fills the texture's only level from rows `stride` bytes apart; `reallocate`
// when its size or format changes, else it is updated in place. False when the
// stride is not a whole number of texels (GL cannot express it). An empty
// picture leaves an empty level.
bool upload(const TextureObject& texture, Format format, std::uint32_t width, std::uint32_t height,
            const std::uint8_t* rows, std::int64_t stride, bool reallocate);

// Blending of premultiplied colour over what is drawn: colour src·1 + dst·(1 − src α),
// alpha src·(1 − dst α) + dst·1.
void use_premultiplied_blending();

// The largest texture side the current context takes, in texels: every
// picture plane must fit, so it bounds the pictures that can be drawn.
std::uint32_t max_texture_size();

// Names an object for GL debuggers when the context supports labels.
void label(Kind kind, unsigned id, std::string_view text);

}  // namespace velmora::video_paint::gl
