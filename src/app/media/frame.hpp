// The one picture value: a decoded picture shared by atomic reference count
// between the engine, the painters and the thumbnails. Immutable once built.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace velmora::media::frame {

// RGBA pixels, sRGB-encoded, premultiplied alpha, row-major, four bytes each.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

enum class Matrix : std::uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };

// The six numbers of the YCbCr → RGB conversion on the 0..255 scale, shared by
// the CPU converter and the GPU painter's uniform block (32-bit floats, so both
// round alike). With Y, Cb, Cr the stored bytes:
//   L = (Y − yo)·ys;  U = Cb − 128;  V = Cr − 128;
//   R = L + crr·V;  G = (L − cgr·V) − cgb·U;  B = L + cbb·U;
// each channel rounded half up (floor of x + 0.5) and clamped to 0..255.
struct Coefficients {
    float yo = 0;   // luma offset
    float ys = 1;   // luma scale
    float crr = 0;  // V → R
    float cbb = 0;  // U → B
    float cgr = 0;  // V → G (subtracted)
    float cgb = 0;  // U → G (subtracted)
};

// Kr, Kb of the matrix and the range's offset and scales, derived in float.
Coefficients coefficients(Matrix matrix, bool full_range);

// The plane layout the decoder delivered; no per-picture conversion is inserted.
enum class Layout : std::uint8_t {
    Nv12,  // plane 0 luma, plane 1 interleaved Cb Cr pairs
    I420,  // plane 0 luma, plane 1 Cb, plane 2 Cr
};

// One 8-bit 4:2:0 picture as the decoder delivered it. `keep_alive` holds the
// decoded buffer (mapped read-only) so the planes stay valid without a copy.
struct NativePicture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Layout layout = Layout::Nv12;
    Matrix matrix = Matrix::Bt601;
    bool full_range = false;
    // Null planes mean the pixels could not be read. The CPU conversion also
    // treats as unreadable planes that do not cover the picture: a luma plane
    // smaller than width × height, no chroma sample, or |stride| below a row.
    std::array<const std::uint8_t*, 3> planes{};
    std::array<std::int32_t, 3> strides{};        // bytes per row; negative for bottom-up rows
    std::array<std::uint32_t, 3> plane_widths{};  // in samples (a Cb Cr pair counts once)
    std::array<std::uint32_t, 3> plane_heights{};
    std::shared_ptr<const void> keep_alive;
};

class Frame {
public:
    using Image = std::shared_ptr<const RgbaImage>;
    using Native = std::shared_ptr<const NativePicture>;

    explicit Frame(Image image) : payload_(std::move(image)) {}
    explicit Frame(Native picture) : payload_(std::move(picture)) {}

    bool is_rgba() const { return std::holds_alternative<Image>(payload_); }
    const Image* rgba() const { return std::get_if<Image>(&payload_); }
    const Native* native() const { return std::get_if<Native>(&payload_); }
    std::uint64_t width() const;  // pixels; 0 for a null handle
    std::uint64_t height() const;

    // The picture as RGBA, never null: an Rgba frame's own image (the same
    // object), or a new CPU conversion of a native one, opaque, width × height
    // (fully transparent when its planes are missing or too small to read).
    // Any thread.
    Image to_image() const;

    // From unpremultiplied RGBA bytes, width × height × 4 of them. When every
    // alpha is 255 the bytes are taken as they stand; otherwise every pixel is
    // premultiplied in gamma space (rounded). Bytes of any other length give a
    // fully transparent image of width × height, so an image's pixel count
    // always matches its size.
    static Image from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes);

private:
    std::variant<Image, Native> payload_;
};

}  // namespace velmora::media::frame
