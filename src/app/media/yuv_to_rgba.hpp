// CPU conversion of an 8-bit 4:2:0 picture (NV12 or I420) to opaque RGBA with
// the coefficients of frame.hpp. One vectorised kernel picked at run time and a
// scalar one; both give the same bytes as the plain per-pixel float formula.
// Used by Frame::to_image; exposed so tests and benchmarks can drive each kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/media/frame.hpp"

namespace velmora::media::frame {

// A picture whose geometry has been checked: every read the conversion makes
// (luma column < width, chroma column < cw, chroma row < ch) lies inside its plane.
struct YuvSource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* luma = nullptr;
    std::ptrdiff_t luma_stride = 0;  // bytes; may be negative (bottom-up buffers)
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
    std::ptrdiff_t cb_stride = 0;
    std::ptrdiff_t cr_stride = 0;
    std::ptrdiff_t chroma_step = 1;  // bytes between neighbouring samples: 2 for NV12, 1 for I420
    std::uint32_t cw = 0;            // chroma samples per row
    std::uint32_t ch = 0;            // chroma rows
    Layout layout = Layout::Nv12;
};

// The checked view of a picture with at least one pixel, or nothing when its
// pixels cannot be read (missing planes, planes too small for the picture).
std::optional<YuvSource> readable_source(const NativePicture& picture);

enum class Kernel : std::uint8_t { Scalar, Avx2 };

// Whether this processor (and operating system) can run the kernel.
bool kernel_usable(Kernel kernel);

// Writes width × height RGBA pixels (alpha 255), rows packed, into `out`,
// which holds at least width × height × 4 bytes. The kernel must be usable.
void convert(const YuvSource& source, const Coefficients& coefficients, Kernel kernel, std::uint8_t* out);

// The fastest usable kernel.
Kernel best_kernel();

// Converts columns [x_begin, width) of row y into out_row (the whole output
// row: pixel x lands at out_row + 4·x); the vector kernel's tail.
void convert_row_scalar(const YuvSource& source, const Coefficients& coefficients, std::uint32_t y,
                        std::uint32_t x_begin, std::uint8_t* out_row);

#if defined(__x86_64__) || defined(__i386__)
// Defined in yuv_to_rgba_avx2.cpp, the one file built with AVX2 enabled.
void convert_avx2(const YuvSource& source, const Coefficients& coefficients, std::uint8_t* out);
#endif

}  // namespace velmora::media::frame
