// Built with -ffp-contract=off: the coefficients must round exactly as the GPU
// painter's copy of them does.
#include "app/media/frame.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "app/media/yuv_to_rgba.hpp"

namespace velmora::media::frame {

namespace {

// width × height × 4, or nothing when that many bytes cannot even be addressed.
std::optional<std::size_t> rgba_bytes(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max() / 4;
    if (width > std::numeric_limits<std::uint32_t>::max() ||
        height > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    if (height != 0 && width > most / height) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(width * height * 4);
}

// All zero bytes: transparent black. A size too large to address gives 0 × 0,
// so an image's pixel count always matches its recorded size.
Frame::Image transparent(std::uint64_t width, std::uint64_t height) {
    const auto bytes = rgba_bytes(width, height);
    if (!bytes) {
        return std::make_shared<const RgbaImage>();
    }
    return std::make_shared<const RgbaImage>(RgbaImage{static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height),
                                                       std::vector<std::uint8_t>(*bytes, 0)});
}

Frame::Image converted(const NativePicture& picture) {
    const auto bytes = rgba_bytes(picture.width, picture.height);
    if (!bytes || *bytes == 0) {
        return transparent(picture.width, picture.height);  // an empty image of that size
    }
    const std::optional<YuvSource> source = readable_source(picture);
    if (!source) {
        return transparent(picture.width, picture.height);
    }
    // Every pixel comes out opaque, so the bytes are already what from_rgba
    // would keep as they stand; they become the image without another pass.
    RgbaImage image{source->width, source->height, std::vector<std::uint8_t>(*bytes)};
    convert(*source, coefficients(picture.matrix, picture.full_range), best_kernel(), image.pixels.data());
    return std::make_shared<const RgbaImage>(std::move(image));
}

std::uint8_t premultiplied(std::uint8_t colour, std::uint8_t alpha) {
    // colour · alpha / 255 rounded to nearest; exact halves cannot occur.
    return static_cast<std::uint8_t>((unsigned{colour} * alpha + 127) / 255);
}

}  // namespace

Coefficients coefficients(Matrix matrix, bool full_range) {
    float kr = 0.299f;
    float kb = 0.114f;
    switch (matrix) {
        case Matrix::Bt601:
            break;
        case Matrix::Bt709:
            kr = 0.2126f;
            kb = 0.0722f;
            break;
        case Matrix::Bt2020:
            kr = 0.2627f;
            kb = 0.0593f;
            break;
    }
    const float yo = full_range ? 0.0f : 16.0f;
    const float ys = full_range ? 1.0f : 255.0f / 219.0f;
    const float cs = full_range ? 1.0f : 255.0f / 224.0f;
    // Derived in this order, each step rounded to float, as the shader's copy is.
    const float kg = (1.0f - kr) - kb;
    const float crr = 2.0f * (1.0f - kr) * cs;
    const float cbb = 2.0f * (1.0f - kb) * cs;
    const float cgr = kr * crr / kg;
    const float cgb = kb * cbb / kg;
    return {yo, ys, crr, cbb, cgr, cgb};
}

std::uint64_t Frame::width() const {
    if (const Image* image = rgba()) {
        return *image ? (*image)->width : 0;
    }
    const Native& picture = *native();
    return picture ? picture->width : 0;
}

std::uint64_t Frame::height() const {
    if (const Image* image = rgba()) {
        return *image ? (*image)->height : 0;
    }
    const Native& picture = *native();
    return picture ? picture->height : 0;
}

Frame::Image Frame::to_image() const {
    if (const Image* image = rgba()) {
        return *image ? *image : transparent(0, 0);
    }
    const Native& picture = *native();
    return picture ? converted(*picture) : transparent(0, 0);
}

Frame::Image Frame::from_rgba(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> bytes) {
    const auto expected = rgba_bytes(width, height);
    if (!expected || bytes.size() != *expected) {
        return transparent(width, height);
    }
    RgbaImage image{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        opaque = opaque && image.pixels[i] == 255;
    }
    if (!opaque) {
        // Premultiplied in gamma space, as the bytes stand (sRGB-encoded).
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            const std::uint8_t alpha = image.pixels[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                image.pixels[i + c] = premultiplied(image.pixels[i + c], alpha);
            }
        }
    }
    return std::make_shared<const RgbaImage>(std::move(image));
}

}  // namespace velmora::media::frame
