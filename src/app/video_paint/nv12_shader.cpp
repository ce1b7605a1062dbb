/*
 * Assembles the GLSL text of one stage by placing a version line, extensions and defines before a
 * body that all variants share. The vertex part spans the viewport with four corners; the fragment
 * part finds the four luma texels around a point, converts each with its chroma and only then
 * blends them. The defines choose how planes are read, how many there are and how colour is
 * written. The names and layout of the uniforms are a contract with nv12_paint.cpp, which looks
 * them up and fills them. Nothing is compiled here, so an error in the text surfaces only when the
 * painter is created.
 */
#include "app/video_paint/nv12_shader.hpp"

namespace velmora::nv12_paint {

namespace {

// Binding 0 `Params` (std140, 64 bytes); textures: unit 0 luma, unit 1 chroma
// (NV12: Cb in red, Cr in green; I420: Cb), unit 2 Cr (I420). Texels are read
// by integer position, so no sampler state matters.
constexpr const char* body = R"glsl(
layout(std140) uniform Params {
    vec4 c0;       // yo, ys, crr, cbb
    vec4 c1;       // cgr, cgb, alpha, 0
    vec4 uv;       // u0, v0, u1, v1
    uvec4 shifts;  // chroma subsampling as right shifts: 1, 1, 0, 0
} p;

#ifdef VERTEX_STAGE
out vec2 v_uv;

// Four vertices of a strip covering the viewport (the callback's rectangle);
// t.y = 0 is the top edge.
void vs_main() {
    ivec2 t = ivec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(2.0 * float(t.x) - 1.0, 1.0 - 2.0 * float(t.y), 0.0, 1.0);
    v_uv = p.uv.xy + vec2(t) * (p.uv.zw - p.uv.xy);
}

void main() { vs_main(); }
#else
uniform sampler2D tex_y;
uniform sampler2D tex_c;
#ifdef THREE_PLANES
uniform sampler2D tex_cr;
#endif
in vec2 v_uv;
out vec4 out_colour;

// Whole-number RGB on 0..255 of one luma texel and its chroma texels, with the
// CPU converter's formulas.
vec3 rgb_at(float y_texel, float cb_texel, float cr_texel) {
    float y = floor(y_texel * 255.0 + 0.5);
    float l = (y - p.c0.x) * p.c0.y;
    float u = floor(cb_texel * 255.0 + 0.5) - 128.0;
    float v = floor(cr_texel * 255.0 + 0.5) - 128.0;
    vec3 rgb = vec3(l + p.c0.z * v, l - p.c1.x * v - p.c1.y * u, l + p.c0.w * u);
    return floor(clamp(rgb, 0.0, 255.0) + 0.5);
}

// The texels of the four bilinear taps at luma positions b, b + (1, 0),
// b + (0, 1), b + (1, 1) (in that order in each vector), each clamped to the
// picture; every tap takes the chroma sample that covers it, clamped to the
// chroma plane so a short last chroma row or column is reused, never passed.
struct Taps {
    vec4 y;
    vec4 cb;
    vec4 cr;
};

#ifdef GATHER
// A gather returns the 2 × 2 texels around a point in the order (0, 1), (1, 1),
// (1, 0), (0, 0); taken at the corner shared by the texels `at` and `at` + 1,
// with the planes' clamp-to-edge wrapping, it reads the taps' own texels.
vec2 corner(ivec2 at, ivec2 size) { return (vec2(at) + 1.0) / vec2(size); }

// Of the chroma texels `at` and `at` + 1 in each direction, those of the four
// taps: the second tap in a direction differs from the first only when `step`.
vec4 for_taps(vec4 gathered, bvec2 step) {
    vec4 c = gathered.wzxy;
    vec2 top = step.x ? c.xy : c.xx;
    vec2 bottom = step.x ? c.zw : c.zz;
    return vec4(top, step.y ? bottom : top);
}

Taps taps_at(ivec2 b) {
    ivec2 size = textureSize(tex_y, 0);
    ivec2 csize = textureSize(tex_c, 0);
    ivec2 hi = size - 1;
    ivec2 shift = ivec2(p.shifts.xy);
    ivec2 first = min(clamp(b, ivec2(0), hi) >> shift, csize - 1);
    ivec2 second = min(clamp(b + 1, ivec2(0), hi) >> shift, csize - 1);
    bvec2 step = notEqual(first, second);
    vec2 at = corner(first, csize);
    Taps t;
    t.y = textureGather(tex_y, corner(b, size)).wzxy;
#ifdef THREE_PLANES
    t.cb = for_taps(textureGather(tex_c, at), step);
    t.cr = for_taps(textureGather(tex_cr, at), step);
#else
    t.cb = for_taps(textureGather(tex_c, at, 0), step);
    t.cr = for_taps(textureGather(tex_c, at, 1), step);
#endif
    return t;
}
#else
// Each texel read by itself, where the driver cannot gather.
vec3 texels_at(ivec2 c) {
    ivec2 at = min(c >> ivec2(p.shifts.xy), textureSize(tex_c, 0) - 1);
#ifdef THREE_PLANES
    vec2 chroma = vec2(texelFetch(tex_c, at, 0).r, texelFetch(tex_cr, at, 0).r);
#else
    vec2 chroma = texelFetch(tex_c, at, 0).rg;
#endif
    return vec3(texelFetch(tex_y, c, 0).r, chroma);
}

Taps taps_at(ivec2 b) {
    ivec2 hi = textureSize(tex_y, 0) - 1;
    vec3 t00 = texels_at(clamp(b, ivec2(0), hi));
    vec3 t10 = texels_at(clamp(b + ivec2(1, 0), ivec2(0), hi));
    vec3 t01 = texels_at(clamp(b + ivec2(0, 1), ivec2(0), hi));
    vec3 t11 = texels_at(clamp(b + ivec2(1, 1), ivec2(0), hi));
    return Taps(vec4(t00.x, t10.x, t01.x, t11.x), vec4(t00.y, t10.y, t01.y, t11.y),
                vec4(t00.z, t10.z, t01.z, t11.z));
}
#endif

// Bilinear over four converted luma texels (taps clamped to the picture), so
// filtering happens after the conversion; gamma-space, premultiplied by alpha.
vec4 colour(vec2 uv) {
    ivec2 size = textureSize(tex_y, 0);
    vec2 a = uv * vec2(size) - 0.5;
    vec2 f = fract(a);
    Taps t = taps_at(ivec2(floor(a)));
    vec3 c00 = rgb_at(t.y.x, t.cb.x, t.cr.x);
    vec3 c10 = rgb_at(t.y.y, t.cb.y, t.cr.y);
    vec3 c01 = rgb_at(t.y.z, t.cb.z, t.cr.z);
    vec3 c11 = rgb_at(t.y.w, t.cb.w, t.cr.w);
    vec3 rgb = mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y) / 255.0;
    float alpha = p.c1.z;
    return vec4(rgb * alpha, alpha);
}

vec3 linear_from_gamma(vec3 s) {
    vec3 low = s / 12.92;
    vec3 high = pow((s + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThan(s, vec3(0.04045)));
}

// For a target that stores gamma-space values as they come.
vec4 fs_gamma_target() { return colour(v_uv); }

// For an sRGB target, which encodes linear values back to sRGB on write.
vec4 fs_linear_target() {
    vec4 c = colour(v_uv);
    return vec4(linear_from_gamma(c.rgb), c.a);
}

void main() { out_colour = FRAGMENT_ENTRY(); }
#endif
)glsl";

}  // namespace

// The order of the pieces matters: GLSL wants the version first and extensions before any code,
// and the body tests the defines. A vertex source comes out the same for each layout, target and
// way of reading, since only the fragment part depends on them.
std::string shader_source(Stage stage, media::frame::Layout layout, Target target, Reads reads) {
    std::string source = "#version 330 core\n";
    // Gathering takes three reads per pixel, one each for luma, Cb and Cr, against eight fetches
    // for NV12 and twelve for I420. The second extension brings the component argument that picks
    // Cr out of the NV12 pairs. `require` turns a missing extension into a compile error, which
    // Nv12Painter::create needs to fall back to Texels. Example of the taps: in a luma plane 8
    // wide, u = 0.5 gives 0.5 × 8 − 0.5 = 3.5, so columns 3 and 4 are blended half and half, with
    // chroma columns 1 and 2. Had the first column been 4, columns 4 and 5 would share chroma
    // column 2.
    if (reads == Reads::Gather && stage == Stage::Fragment)
        source +=
            "#extension GL_ARB_texture_gather : require\n"
            "#extension GL_ARB_gpu_shader5 : require\n"
            "#define GATHER\n";
    // Without this define the body compiles as the fragment part, so it is what tells the two
    // stages apart.
    if (stage == Stage::Vertex) {
        source += "#define VERTEX_STAGE\n";
    } else {
        // Adds the `tex_cr` sampler and takes Cr from it instead of from the second channel of
        // `tex_c`. It has to go with the I420 cases in link and new_planes, which set that
        // sampler's unit and make its texture.
        if (layout == media::frame::Layout::I420)
            source += "#define THREE_PLANES\n";
        // The fragment main calls whichever function this names, so one of the two must be
        // defined. For an opaque pixel of gamma value 0.5, the linear variant writes about 0.214,
        // which the sRGB attachment encodes back to 0.5; the gamma variant writes 0.5 as it is.
        source += target == Target::Srgb ? "#define FRAGMENT_ENTRY fs_linear_target\n"
                                         : "#define FRAGMENT_ENTRY fs_gamma_target\n";
    }
    // Comes last, because a define placed after the body would have no effect on its conditionals.
    source += body;
    return source;
}

}  // namespace velmora::nv12_paint
