// Creates, fills, names and deletes OpenGL objects for the painters and sets the blending they
// share. A texture leaves make_texture with its sampling state but without storage; upload gives
// it storage when told to reallocate, and otherwise overwrites what is there. Both put back the
// 2-D texture binding they found, and upload also the unpack state, while
// use_premultiplied_blending leaves its state set for the draw that follows. The macro has to
// stand before the GL header, which declares function prototypes only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include "app/video_paint/gl.hpp"

#include <GL/glcorearb.h>

#include <cstring>
#include <string>

namespace velmora::video_paint::gl {

namespace {

// How GL stores a texel and how the incoming bytes are ordered. The component type is not kept,
// since upload passes GL_UNSIGNED_BYTE in both of its calls.
struct TexelFormat {
    GLint internal;
    GLenum format;
};

TexelFormat texel_format(Format format) {
    switch (format) {
        case Format::R8:
            return {GL_R8, GL_RED};
        case Format::Rg8:
            return {GL_RG8, GL_RG};
        case Format::Rgba8:
            return {GL_RGBA8, GL_RGBA};
    }
    // Reached only by a value outside the enumerators; bytes_per_texel then answers 4, which
    // matches this format.
    return {GL_RGBA8, GL_RGBA};
}

bool labels_supported() {
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // glObjectLabel is core from 4.3 on: 4.3 passes here, while 3.3 goes on to the extension scan.
    if (major > 4 || (major == 4 && minor >= 3))
        return true;
    // Core profiles offer no single extension string, so the names are fetched by index.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name != nullptr && std::strcmp(name, "GL_KHR_debug") == 0)
            return true;
    }
    return false;
}

// GL numbers each kind of object separately, so texture 1 and buffer 1 can both exist; the label
// call needs this namespace to tell them apart.
GLenum label_namespace(Kind kind) {
    switch (kind) {
        case Kind::Texture:
            return GL_TEXTURE;
        case Kind::Buffer:
            return GL_BUFFER;
        case Kind::VertexArray:
            return GL_VERTEX_ARRAY;
        case Kind::Program:
            return GL_PROGRAM;
        case Kind::Shader:
            return GL_SHADER;
    }
    return GL_TEXTURE;
}

// Restores the unpack state the GUI renderer expects (it only sets the row
// length itself when it uploads its font atlas).
class UnpackRows {
public:
    UnpackRows(GLint row_length, GLint alignment) {
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &old_row_length_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_alignment_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &old_unpack_buffer_);
        // With a buffer bound here, GL would take the `rows` pointer of an upload as an offset
        // into that buffer.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Counted in texels, not bytes. Alignment 1 keeps GL from padding rows: at 4, a row of
        // five R8 texels would advance by 8 bytes.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    UnpackRows(const UnpackRows&) = delete;
    UnpackRows& operator=(const UnpackRows&) = delete;
    ~UnpackRows() {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, old_row_length_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, old_alignment_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(old_unpack_buffer_));
    }

private:
    GLint old_row_length_ = 0;
    GLint old_alignment_ = 4;
    GLint old_unpack_buffer_ = 0;
};

}  // namespace

void destroy(Kind kind, unsigned id) {
    switch (kind) {
        case Kind::Texture:
            glDeleteTextures(1, &id);
            return;
        case Kind::Buffer:
            glDeleteBuffers(1, &id);
            return;
        case Kind::VertexArray:
            glDeleteVertexArrays(1, &id);
            return;
        case Kind::Program:
            glDeleteProgram(id);
            return;
        case Kind::Shader:
            glDeleteShader(id);
            return;
    }
}

int bytes_per_texel(Format format) {
    switch (format) {
        case Format::R8:
            return 1;
        case Format::Rg8:
            return 2;
        case Format::Rgba8:
            return 4;
    }
    return 4;
}

TextureObject make_texture(Filter filter) {
    GLuint id = 0;
    glGenTextures(1, &id);
    TextureObject texture(id);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    // A generated name becomes a texture only at its first bind, and the parameters below go to
    // whatever is bound.
    glBindTexture(GL_TEXTURE_2D, id);
    const GLint sampling = filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling);
    // The shader's gather reads rely on clamping: at the last column, a repeating texture would
    // hand them texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

bool upload(const TextureObject& texture, Format format, std::uint32_t width, std::uint32_t height,
            const std::uint8_t* rows, std::int64_t stride, bool reallocate) {
    const int texel = bytes_per_texel(format);
    if (width == 0 || height == 0) {
        rows = nullptr;
        stride = texel;
    }
    // An Rgba8 picture 100 texels wide needs a stride of at least 400 in steps of 4, so 402 is
    // refused. This runs before any GL call, so a refusal leaves the texture and bindings as they
    // were.
    if (stride <= 0 || stride % texel != 0 || stride / texel < std::int64_t{width})
        return false;
    const TexelFormat gl_format = texel_format(format);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture.id());
    {
        const UnpackRows unpack(static_cast<GLint>(stride / texel), 1);
        const auto w = static_cast<GLsizei>(width);
        const auto h = static_cast<GLsizei>(height);
        if (reallocate) {
            glTexImage2D(GL_TEXTURE_2D, 0, gl_format.internal, w, h, 0, gl_format.format, GL_UNSIGNED_BYTE,
                         rows);
        } else {
            // Needs storage from an earlier glTexImage2D, so the first upload into a new texture
            // must reallocate.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, gl_format.format, GL_UNSIGNED_BYTE, rows);
        }
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return true;
}

void use_premultiplied_blending() {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour already carries its alpha, hence the factor one. With source colour 0.25 at alpha 0.5
    // over colour 1 at alpha 0.5, colour becomes 0.25 + 0.5 = 0.75 and alpha 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
}

std::uint32_t max_texture_size() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

void label(Kind kind, unsigned id, std::string_view text) {
    // Objects are made rarely (at start-up and when a picture changes size), so asking each time is cheap.
    if (id == 0 || !labels_supported())
        return;
    const std::string name(text);
    // GL accepts a label only for an existing object, so a generated name has to be bound once
    // before it comes here.
    glObjectLabel(label_namespace(kind), id, static_cast<GLsizei>(name.size()), name.c_str());
}

}  // namespace velmora::video_paint::gl
