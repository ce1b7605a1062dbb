// Turns a paint callback into a GL draw. create links one program per plane layout; each paint
// then finds or makes the slot's state, imports the picture if the slot holds another, writes the
// uniform block and draws. Uniforms are rewritten at each paint, so opacity and the visible part
// can change without another upload. A slot draws nothing until an import has succeeded. draw
// leaves the viewport, scissor, blending, program and texture bindings as it set them.
#define GL_GLEXT_PROTOTYPES 1
#include "app/video_paint/nv12_paint.hpp"

#include <GL/glcorearb.h>

#include <array>
#include <cmath>
#include <cstring>

#include "app/media/yuv_to_rgba.hpp"
#include "app/video_paint/nv12_shader.hpp"

namespace velmora::nv12_paint {

namespace gl = video_paint::gl;
using media::frame::Layout;
using media::frame::NativePicture;

namespace {

// The std140 uniform block of the shader: four 16-byte vectors.
struct Params {
    std::array<float, 4> c0;  // yo, ys, crr, cbb
    std::array<float, 4> c1;  // cgr, cgb, alpha, 0
    std::array<float, 4> uv;  // u0, v0, u1, v1
    // params_for does not name this member, so the default stands for both layouts: luma column 7
    // takes chroma column 7 >> 1 = 3.
    std::array<std::uint32_t, 4> shifts{1, 1, 0, 0};
};
// write_params copies the struct as raw bytes, so its members must match the shader's `Params`
// block in order and size; a change to one needs the same change in the other.
static_assert(sizeof(Params) == 64);

// Gathers what can differ between two paints of one picture (uv, alpha) with the conversion
// factors that follow from its matrix and range. The shader reads alpha from the third place of
// c1.
Params params_for(const NativePicture& picture, video_paint::UvRect uv, float alpha) {
    const auto k = media::frame::coefficients(picture.matrix, picture.full_range);
    return Params{
        .c0 = {k.yo, k.ys, k.crr, k.cbb},
        .c1 = {k.cgr, k.cgb, alpha, 0.0f},
        .uv = {uv.u0, uv.v0, uv.u1, uv.v1},
    };
}

std::expected<gl::Shader, std::string> compile(GLenum kind, const std::string& source) {
    gl::Shader shader(glCreateShader(kind));
    const char* text = source.c_str();
    // The null length array tells GL that the text ends at its terminating zero.
    glShaderSource(shader.id(), 1, &text, nullptr);
    glCompileShader(shader.id());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    // Zero-filled, so the text is terminated even if GL writes nothing; a longer log is cut to
    // 2047 characters.
    std::array<char, 2048> log{};
    glGetShaderInfoLog(shader.id(), static_cast<GLsizei>(log.size()), nullptr, log.data());
    return std::unexpected(std::string("nv12 shader: ") + log.data());
}

// Builds one program from a vertex and a fragment stage. On each early return the owners made so
// far delete their objects, so a failure leaves nothing behind in the context.
std::expected<gl::Program, std::string> link(Layout layout, Target target, Reads reads) {
    auto vertex = compile(GL_VERTEX_SHADER, shader_source(Stage::Vertex, layout, target, reads));
    if (!vertex)
        return std::unexpected(vertex.error());
    auto fragment = compile(GL_FRAGMENT_SHADER, shader_source(Stage::Fragment, layout, target, reads));
    if (!fragment)
        return std::unexpected(fragment.error());
    gl::Program program(glCreateProgram());
    glAttachShader(program.id(), vertex->id());
    glAttachShader(program.id(), fragment->id());
    glLinkProgram(program.id());
    // A shader that is still attached would outlive its deletion; once detached, both go when
    // their owners leave this function.
    glDetachShader(program.id(), vertex->id());
    glDetachShader(program.id(), fragment->id());
    GLint ok = GL_FALSE;
    glGetProgramiv(program.id(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::array<char, 2048> log{};
        glGetProgramInfoLog(program.id(), static_cast<GLsizei>(log.size()), nullptr, log.data());
        return std::unexpected(std::string("nv12 pipeline: ") + log.data());
    }
    // GLSL 3.30 cannot say bindings in the source; fix them once here.
    glUniformBlockBinding(program.id(), glGetUniformBlockIndex(program.id(), "Params"), 0);
    // glUniform1i writes into the current program, so the new one is made current for a moment and
    // the previous one put back.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program.id());
    // The numbers are texture units and must follow the order of the `textures` array in draw:
    // luma 0, chroma 1, Cr 2.
    glUniform1i(glGetUniformLocation(program.id(), "tex_y"), 0);
    glUniform1i(glGetUniformLocation(program.id(), "tex_c"), 1);
    // The shader declares this sampler only in its three-plane variant.
    if (layout == Layout::I420)
        glUniform1i(glGetUniformLocation(program.id(), "tex_cr"), 2);
    glUseProgram(static_cast<GLuint>(previous));
    gl::label(gl::Kind::Program, program.id(), layout == Layout::I420 ? "i420 pipeline" : "nv12 pipeline");
    return program;
}

// Needs the 64 bytes of storage that slot_gpu allocates. The buffer stays bound to the general
// uniform target; draw binds it to the indexed point the shader reads.
void write_params(const gl::Buffer& uniform, const Params& params) {
    glBindBuffer(GL_UNIFORM_BUFFER, uniform.id());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Params), &params);
}

// Texel formats of the planes after the luma one.
gl::Format chroma_format(Layout layout) {
    return layout == Layout::Nv12 ? gl::Format::Rg8 : gl::Format::R8;
}

// GL reads rows top-down with a row length in whole texels.
bool uploadable(std::ptrdiff_t stride, gl::Format format) {
    // Refuses bottom-up rows (negative strides) and, for Cb Cr pairs, odd strides: 1921 bytes hold
    // no whole number of two-byte texels.
    return stride > 0 && stride % gl::bytes_per_texel(format) == 0;
}

bool same_shape(const Planes& planes, const media::frame::YuvSource& source) {
    // The layout counts as shape because the second plane changes its texel format with it, even
    // at equal sizes. Chroma sizes are compared as given, not derived from the luma size.
    return planes.layout == source.layout && planes.width == source.width && planes.height == source.height &&
           planes.chroma_width == source.cw && planes.chroma_height == source.ch;
}

// The textures have no storage yet, so the import that asks for them must upload with `reallocate`
// set.
Planes new_planes(const media::frame::YuvSource& source) {
    Planes planes{
        .layout = source.layout,
        .width = source.width,
        .height = source.height,
        .chroma_width = source.cw,
        .chroma_height = source.ch,
        .luma = gl::make_texture(gl::Filter::Nearest),
        .chroma = gl::make_texture(gl::Filter::Nearest),
    };
    if (source.layout == Layout::I420)
        planes.chroma_cr = gl::make_texture(gl::Filter::Nearest);
    // For NV12 the third texture is an empty owner with id 0, which gl::label skips.
    for (const gl::TextureObject* texture : {&planes.luma, &planes.chroma, &planes.chroma_cr}) {
        gl::label(gl::Kind::Texture, texture->id(), "nv12 plane");
    }
    return planes;
}

// Framebuffer pixels of a point, y from the top.
ImVec2 to_pixels(ImVec2 point, const Callback& callback) {
    // With the display origin at (100, 50) and a scale of 2, the point (110, 70) becomes pixel
    // (20, 40).
    return {(point.x - callback.display_origin.x) * callback.framebuffer_scale.x,
            (point.y - callback.display_origin.y) * callback.framebuffer_scale.y};
}

}  // namespace

std::expected<Nv12Painter, std::string> Nv12Painter::create(Target target, video_paint::UploadSink on_upload,
                                                            Reads reads) {
    // A driver without gathering refuses that program at compile time.
    auto nv12 = link(Layout::Nv12, target, reads);
    auto i420 = link(Layout::I420, target, reads);
    // One failure rebuilds both programs, so the two layouts read their planes in the same way.
    // The error returned then comes from the second attempt.
    if ((!nv12 || !i420) && reads != Reads::Texels) {
        nv12 = link(Layout::Nv12, target, Reads::Texels);
        i420 = link(Layout::I420, target, Reads::Texels);
    }
    if (!nv12)
        return std::unexpected(nv12.error());
    if (!i420)
        return std::unexpected(i420.error());
    Nv12Painter painter;
    painter.nv12_ = std::move(*nv12);
    painter.i420_ = std::move(*i420);
    GLuint vertices = 0;
    // Stays without attributes: the vertex shader derives its corners from gl_VertexID alone.
    glGenVertexArrays(1, &vertices);
    painter.empty_vertices_ = gl::VertexArray(vertices);
    painter.on_upload_ = std::move(on_upload);
    return painter;
}

// Makes the slot's uniform buffer at first use. Later insertions into the map do not move its
// elements, so the returned reference stays valid.
SlotGpu& Nv12Painter::slot_gpu(Slot slot) {
    auto [at, added] = slots_.try_emplace(slot);
    if (added) {
        GLuint id = 0;
        glGenBuffers(1, &id);
        at->second.uniform = gl::Buffer(id);
        glBindBuffer(GL_UNIFORM_BUFFER, id);
        // Reserves the block without contents; paint fills it through write_params before it
        // draws.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(Params), nullptr, GL_DYNAMIC_DRAW);
        gl::label(gl::Kind::Buffer, id, "nv12 uniform");
    }
    return at->second;
}

void Nv12Painter::paint(const Callback& callback, const ImVec4& clip) {
    if (!callback.picture)
        return;
    // The slot keeps its uploaded picture alive, so a new picture cannot appear at the same
    // address and pass for it. A refused picture is not recorded and is tried again at the next
    // paint.
    SlotGpu& slot = slot_gpu(callback.slot);
    // Identity, not content: a picture is uploaded once however many frames show it.
    if (slot.picture != callback.picture && import(slot, callback.picture))
        slot.picture = callback.picture;
    write_params(slot.uniform, params_for(*callback.picture, callback.uv, callback.alpha));
    if (slot.planes)
        draw(slot, callback, clip);
}

bool Nv12Painter::import(SlotGpu& slot, const media::frame::Frame::Native& picture) {
    // Everything is checked before the first byte moves, so a refused picture
    // leaves the slot's last one intact.
    const auto source = media::frame::readable_source(*picture);
    if (!source)
        return false;
    const gl::Format chroma = chroma_format(source->layout);
    const bool three = source->layout == Layout::I420;
    if (!uploadable(source->luma_stride, gl::Format::R8) || !uploadable(source->cb_stride, chroma) ||
        (three && !uploadable(source->cr_stride, chroma))) {
        return false;
    }
    // Video frames of one size reuse their textures; only a first picture or a change of shape
    // pays for new storage.
    const bool reallocate = !slot.planes || !same_shape(*slot.planes, *source);
    // The assignment also deletes the slot's former textures.
    if (reallocate)
        slot.planes = new_planes(*source);
    const Planes& planes = *slot.planes;
    gl::upload(planes.luma, gl::Format::R8, source->width, source->height, source->luma, source->luma_stride,
               reallocate);
    // `cb` points at the interleaved pairs for NV12 and at the plain Cb plane for I420; `chroma`
    // already holds the fitting format.
    gl::upload(planes.chroma, chroma, source->cw, source->ch, source->cb, source->cb_stride, reallocate);
    if (three)
        gl::upload(planes.chroma_cr, chroma, source->cw, source->ch, source->cr, source->cr_stride,
                   reallocate);
    if (on_upload_) {
        // Two bytes per chroma position fit both layouts: one pair, or one byte in each of two
        // planes. A 1920 × 1080 picture reports 2,073,600 + 960 × 540 × 2 = 3,110,400 bytes,
        // without row padding. Widening first keeps the product from overflowing 32 bits.
        const std::uint64_t chroma_bytes = std::uint64_t{source->cw} * source->ch * 2;
        on_upload_(std::uint64_t{source->width} * source->height + chroma_bytes);
    }
    return true;
}

void Nv12Painter::draw(const SlotGpu& slot, const Callback& callback, const ImVec4& clip) const {
    const Planes& planes = *slot.planes;
    // Whole pixels as the GUI renderer rounds its own clip rectangles.
    const float fb_height = std::floor(callback.display_size.y * callback.framebuffer_scale.y);
    const ImVec2 clip_min = to_pixels({clip.x, clip.y}, callback);
    const ImVec2 clip_max = to_pixels({clip.z, clip.w}, callback);
    // An empty clip would give glScissor a zero or negative size, and negative sizes are a GL
    // error.
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y)
        return;
    const ImVec2 rect_min = to_pixels(callback.rect.min, callback);
    const ImVec2 rect_max = to_pixels(callback.rect.max, callback);
    // Edges are rounded, not sizes, so rectangles that share an edge meet without a gap: 10.4 to
    // 20.6 becomes 10 to 21.
    const auto left = static_cast<GLint>(std::lround(rect_min.x));
    const auto top = static_cast<GLint>(std::lround(rect_min.y));
    const auto right = static_cast<GLint>(std::lround(rect_max.x));
    const auto bottom = static_cast<GLint>(std::lround(rect_max.y));
    if (right <= left || bottom <= top)
        return;

    // The shader fills the whole viewport, so the viewport is the picture's rectangle. GL counts y
    // from the bottom: in a framebuffer 1080 high, a rectangle from 100 to 700 starts at 1080 −
    // 700 = 380.
    glViewport(left, static_cast<GLint>(fb_height) - bottom, right - left, bottom - top);
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(clip_min.x), static_cast<GLint>(fb_height - clip_max.y),
              static_cast<GLsizei>(clip_max.x - clip_min.x), static_cast<GLsizei>(clip_max.y - clip_min.y));
    // An opaque picture replaces what lies below it, bit for bit what blending
    // it would give; a software renderer then need not read the framebuffer.
    if (callback.alpha >= 1.0f)
        glDisable(GL_BLEND);
    else
        gl::use_premultiplied_blending();
    // Masks, culling or tests left on by earlier drawing could drop the picture's pixels.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);

    const bool three = planes.layout == Layout::I420;
    glUseProgram(three ? i420_.id() : nv12_.id());
    glBindVertexArray(empty_vertices_.id());
    // Point 0 is the one link tied to the `Params` block.
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, slot.uniform.id());
    const std::array<GLuint, 3> textures{planes.luma.id(), planes.chroma.id(), planes.chroma_cr.id()};
    for (GLuint unit = 0; unit < (three ? 3u : 2u); ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        // A bound sampler object would override the texture's own filter and the edge clamping
        // that the gather reads depend on.
        glBindSampler(unit, 0);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The GUI renderer binds its textures on unit 0 without selecting it.
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace velmora::nv12_paint
