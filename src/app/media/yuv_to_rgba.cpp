// Built with -ffp-contract=off: a fused multiply-add would round differently
// from the GPU painter and from the vector kernel.
#include "app/media/yuv_to_rgba.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace velmora::media::frame {

namespace {

// Rounded half up (floor of value + 0.5, the addition in float) and clamped to
// a byte. Truncation is the floor above 0, and anything that truncates to 0 or
// below has a floor at or below 0, which clamps to 0 alike. Values stay within
// ±1000, far inside int.
std::uint8_t channel(float value) {
    const int truncated = static_cast<int>(value + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(truncated, 0, 255));
}

bool rows_fit(std::int32_t stride, std::uint64_t row_bytes) {
    return static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(stride))) >= row_bytes;
}

}  // namespace

std::optional<YuvSource> readable_source(const NativePicture& picture) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (picture.width == 0 || picture.height == 0 || picture.width > limit || picture.height > limit) {
        return std::nullopt;
    }
    const bool nv12 = picture.layout == Layout::Nv12;
    const auto& planes = picture.planes;
    if (!planes[0] || !planes[1] || (!nv12 && !planes[2])) {
        return std::nullopt;
    }
    YuvSource source;
    source.width = static_cast<std::uint32_t>(picture.width);
    source.height = static_cast<std::uint32_t>(picture.height);
    source.layout = picture.layout;
    if (picture.plane_widths[0] < source.width || picture.plane_heights[0] < source.height ||
        !rows_fit(picture.strides[0], source.width)) {
        return std::nullopt;
    }
    source.luma = planes[0];
    source.luma_stride = picture.strides[0];
    if (nv12) {
        source.cw = picture.plane_widths[1];
        source.ch = picture.plane_heights[1];
        source.cb = planes[1];
        source.cr = planes[1] + 1;
        source.cb_stride = source.cr_stride = picture.strides[1];
        source.chroma_step = 2;
    } else {
        // Both chroma planes are read at the same positions, so the smaller bounds both.
        source.cw = std::min(picture.plane_widths[1], picture.plane_widths[2]);
        source.ch = std::min(picture.plane_heights[1], picture.plane_heights[2]);
        source.cb = planes[1];
        source.cr = planes[2];
        source.cb_stride = picture.strides[1];
        source.cr_stride = picture.strides[2];
        source.chroma_step = 1;
    }
    const std::uint64_t chroma_row_bytes = std::uint64_t{source.cw} * source.chroma_step;
    if (source.cw == 0 || source.ch == 0 || !rows_fit(picture.strides[1], chroma_row_bytes) ||
        (!nv12 && !rows_fit(picture.strides[2], chroma_row_bytes))) {
        return std::nullopt;
    }
    return source;
}

void convert_row_scalar(const YuvSource& source, const Coefficients& coefficients, std::uint32_t y,
                        std::uint32_t x_begin, std::uint8_t* out_row) {
    // Locals, so the byte stores (which may alias anything) force no reloads.
    const Coefficients c = coefficients;
    const std::uint32_t width = source.width;
    const std::uint32_t last_chroma = source.cw - 1;
    const std::ptrdiff_t step = source.chroma_step;
    const std::uint32_t chroma_y = std::min(y / 2, source.ch - 1);
    const std::uint8_t* luma = source.luma + std::ptrdiff_t{y} * source.luma_stride;
    const std::uint8_t* cb = source.cb + std::ptrdiff_t{chroma_y} * source.cb_stride;
    const std::uint8_t* cr = source.cr + std::ptrdiff_t{chroma_y} * source.cr_stride;
    for (std::uint32_t x = x_begin; x < width; ++x) {
        const std::ptrdiff_t at = std::ptrdiff_t{std::min(x / 2, last_chroma)} * step;
        const float l = (static_cast<float>(luma[x]) - c.yo) * c.ys;
        const float u = static_cast<float>(cb[at]) - 128.0f;
        const float v = static_cast<float>(cr[at]) - 128.0f;
        std::uint8_t* pixel = out_row + std::size_t{x} * 4;
        pixel[0] = channel(l + c.crr * v);
        pixel[1] = channel(l - c.cgr * v - c.cgb * u);
        pixel[2] = channel(l + c.cbb * u);
        pixel[3] = 255;
    }
}

bool kernel_usable(Kernel kernel) {
    switch (kernel) {
        case Kernel::Scalar:
            return true;
        case Kernel::Avx2:
#if defined(__x86_64__) || defined(__i386__)
            // Also checks that the operating system saves the AVX registers.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

Kernel best_kernel() {
    static const Kernel best = kernel_usable(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Scalar;
    return best;
}

void convert(const YuvSource& source, const Coefficients& coefficients, Kernel kernel, std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (kernel == Kernel::Avx2) {
        convert_avx2(source, coefficients, out);
        return;
    }
#endif
    const std::size_t row_bytes = std::size_t{source.width} * 4;
    for (std::uint32_t y = 0; y < source.height; ++y) {
        convert_row_scalar(source, coefficients, y, 0, out + y * row_bytes);
    }
}

}  // namespace velmora::media::frame
