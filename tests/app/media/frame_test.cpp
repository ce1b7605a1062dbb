// The picture value: colour coefficients, the CPU conversion of native pictures
// (every kernel against a plain per-pixel reference) and RGBA construction.
#include "app/media/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/media/yuv_to_rgba.hpp"

namespace velmora::media::frame {
namespace {

// A 4:2:0 picture as samples: luma width × height, chroma ⌈w/2⌉ × ⌈h/2⌉ unless
// the chroma planes are given fewer samples.
struct Samples {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The planes are tightly packed rows, width × height bytes for luma and cw() × ch() for each
    // chroma plane. The reference formula and the plane builders index them that way, so the
    // vectors have to be filled after all four sizes are final.
    std::vector<std::uint8_t> y, cb, cr;
    std::uint32_t chroma_width = 0;  // 0: ⌈width/2⌉
    std::uint32_t chroma_height = 0;
    // Width 3 gives 2 chroma columns, the second covering a single luma column. As 0 selects this
    // derived count, an empty chroma plane cannot be described here; the test that needs one edits
    // the finished NativePicture instead.
    std::uint32_t cw() const { return chroma_width ? chroma_width : (width + 1) / 2; }
    std::uint32_t ch() const { return chroma_height ? chroma_height : (height + 1) / 2; }
};

// How one set of samples is stored and interpreted. Layout, padding and row order only move bytes,
// so they must not change the converted picture; matrix and range do change it. The tests fill
// this by position, so the order of the members matters.
struct Shape {
    Layout layout = Layout::Nv12;
    Matrix matrix = Matrix::Bt601;
    bool full_range = false;
    std::uint32_t padding = 0;  // bytes after each row, so strides exceed the row
    bool bottom_up = false;     // negative strides, rows laid out last to first
};

Samples uniform(std::uint32_t width, std::uint32_t height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    Samples s{width, height};
    s.y.assign(std::size_t{width} * height, y);
    s.cb.assign(std::size_t{s.cw()} * s.ch(), cb);
    s.cr.assign(std::size_t{s.cw()} * s.ch(), cr);
    return s;
}

// Each plane is its own allocation of exactly the bytes its rows span, so a read
// past a plane is caught by AddressSanitizer.
class PlaneStore {
public:
    // Writes one plane through sample_at(row, byte), sets its stride and returns the address of
    // the picture's top row, wherever that is stored. At least one row is required: rows is
    // unsigned and rows - 1 would wrap on 0.
    const std::uint8_t* add(std::uint32_t row_bytes, std::uint32_t rows, std::int32_t& stride,
                            const Shape& shape, auto sample_at) {
        const std::uint32_t pitch = row_bytes + shape.padding;
        // The last row carries no padding: 2 rows of 5 bytes with padding 3 take 8 + 5 = 13 bytes.
        // The 0xEE filler stays in the gaps between rows, so a kernel that steps by the wrong
        // pitch picks up bytes that are not samples.
        auto& plane = planes_.emplace_back(std::size_t{pitch} * (rows - 1) + row_bytes, std::uint8_t{0xEE});
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t stored = shape.bottom_up ? rows - 1 - r : r;
            for (std::uint32_t b = 0; b < row_bytes; ++b) {
                plane[std::size_t{stored} * pitch + b] = sample_at(r, b);
            }
        }
        // The cast comes before the minus sign because negating the unsigned pitch would wrap.
        // With 3 bottom-up rows the returned pointer is at 2 × pitch, and row r lies at pointer +
        // r × stride: row 2 lands on the first byte of the allocation.
        stride = shape.bottom_up ? -static_cast<std::int32_t>(pitch) : static_cast<std::int32_t>(pitch);
        return plane.data() + (shape.bottom_up ? std::size_t{pitch} * (rows - 1) : 0);
    }

private:
    // Adding a plane may relocate the inner vectors, but moving a vector keeps its heap buffer, so
    // pointers returned by earlier add() calls stay valid for as long as the store lives.
    std::vector<std::vector<std::uint8_t>> planes_;
};

// Lays the samples out as the shape asks and wraps them as a native picture. Both dimensions must
// be at least 1, since every plane goes through add(); the zero-size test builds its picture by
// hand for that reason.
Frame::Native picture(const Samples& s, const Shape& shape) {
    auto store = std::make_shared<PlaneStore>();
    NativePicture p;
    p.width = s.width;
    p.height = s.height;
    p.layout = shape.layout;
    p.matrix = shape.matrix;
    p.full_range = shape.full_range;
    const std::uint32_t cw = s.cw(), ch = s.ch();
    p.planes[0] = store->add(s.width, s.height, p.strides[0], shape,
                             [&](std::uint32_t r, std::uint32_t b) { return s.y[r * s.width + b]; });
    // Plane widths count samples, not bytes. An NV12 chroma row is 2 × cw bytes long, yet its
    // width stays cw; the third plane's entries are then cleared in the NV12 branch because Cb and
    // Cr share one plane.
    p.plane_widths = {s.width, cw, cw};
    p.plane_heights = {s.height, ch, ch};
    if (shape.layout == Layout::Nv12) {
        // Even bytes are Cb and odd bytes Cr, so byte 5 of a row is the Cr of chroma column 2.
        p.planes[1] = store->add(cw * 2, ch, p.strides[1], shape, [&](std::uint32_t r, std::uint32_t b) {
            return (b % 2 ? s.cr : s.cb)[r * cw + b / 2];
        });
        p.plane_widths[2] = p.plane_heights[2] = 0;
    } else {
        p.planes[1] = store->add(cw, ch, p.strides[1], shape,
                                 [&](std::uint32_t r, std::uint32_t b) { return s.cb[r * cw + b]; });
        p.planes[2] = store->add(cw, ch, p.strides[2], shape,
                                 [&](std::uint32_t r, std::uint32_t b) { return s.cr[r * cw + b]; });
    }
    // The planes are raw pointers into the store. This reference keeps their bytes alive once the
    // local one is gone, and a copy of the picture shares it.
    p.keep_alive = store;
    return std::make_shared<const NativePicture>(std::move(p));
}

// Rounds to nearest with halves going up, so 2.5 becomes 3 and 178.05 becomes 178. The clamp comes
// before the cast because converting a float outside the range of the integer type is undefined.
std::uint8_t reference_channel(float value) {
    const float rounded = std::floor(value + 0.5f);
    return static_cast<std::uint8_t>(rounded < 0.0f ? 0.0f : rounded > 255.0f ? 255.0f : rounded);
}

// The conversion one pixel at a time, straight from the samples.
std::vector<std::uint8_t> reference(const Samples& s, const Coefficients& c) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            // The clamps repeat the last chroma column and row. With chroma_width 1, x = 5 asks
            // for column 2 and reads column 0. The chroma plane must have at least one sample, or
            // the subtraction would wrap.
            const std::size_t at =
                std::size_t{std::min(y / 2, s.ch() - 1)} * s.cw() + std::min(x / 2, s.cw() - 1);
            const float l = (static_cast<float>(s.y[std::size_t{y} * s.width + x]) - c.yo) * c.ys;
            const float u = static_cast<float>(s.cb[at]) - 128.0f;
            const float v = static_cast<float>(s.cr[at]) - 128.0f;
            // Kernel output is compared with this byte for byte, so the order of the float
            // operations is part of the expectation: regrouping the terms could push a value near
            // a half to the other side when it is rounded.
            const float r = l + c.crr * v;
            const float g = l - c.cgr * v - c.cgb * u;
            const float b = l + c.cbb * u;
            out.insert(out.end(), {reference_channel(r), reference_channel(g), reference_channel(b), 255});
        }
    }
    return out;
}

const char* layout_name(Layout layout) {
    return layout == Layout::Nv12 ? "NV12" : "I420";
}

TEST(Coefficients, derived_weights_match_the_published_table) {
    struct Row {
        Matrix matrix;
        bool full_range;
        double crr, cbb, cgr, cgb;
    };
    // Video-range chroma spans 224 steps instead of 255, so those weights are the full-range ones
    // times 255/224: 1.402 becomes 1.59603. The green weights follow from the luma weights, for
    // example 1.402 × 0.299 / 0.587 = 0.71414 for Bt601.
    const Row rows[] = {
        {Matrix::Bt601, false, 1.5960267, 2.0172319, 0.8129676, 0.3917623},
        {Matrix::Bt709, false, 1.7927411, 2.1124017, 0.5329093, 0.2132486},
        {Matrix::Bt2020, false, 1.6786741, 2.1417723, 0.6504242, 0.1873261},
        {Matrix::Bt601, true, 1.402, 1.772, 0.7141363, 0.3441363},
        {Matrix::Bt709, true, 1.5748, 1.8556, 0.4681243, 0.1873243},
        // 2·(1 − 0.2627) is 1.4746 in decimals, but in floats 1 − Kr rounds up
        // and the product lands on 1.47460008, which rounds to 1.4746001.
        {Matrix::Bt2020, true, 1.4746001, 1.8814, 0.5713531, 0.1645531},
    };
    // Each float rounded to seven decimals: a step derived in another order or
    // in double precision changes at least one entry.
    const auto seven = [](double v) { return std::llround(v * 1e7); };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "matrix " << int(row.matrix) << " full " << row.full_range);
        const Coefficients c = coefficients(row.matrix, row.full_range);
        EXPECT_EQ(c.yo, row.full_range ? 0.0f : 16.0f);
        // The exact quotient 1.16438356 would round to 11643836. The nearest float is about
        // 1.16438353, which gives 11643835.
        EXPECT_EQ(seven(c.ys), row.full_range ? 10000000 : 11643835);  // 255/219 in a float
        EXPECT_EQ(seven(c.crr), seven(row.crr));
        EXPECT_EQ(seven(c.cbb), seven(row.cbb));
        EXPECT_EQ(seven(c.cgr), seven(row.cgr));
        EXPECT_EQ(seven(c.cgb), seven(row.cgb));
    }
}

TEST(ToImage, known_colours_in_both_layouts) {
    struct Case {
        const char* what;
        bool full_range;
        std::uint8_t y, cb, cr;
        std::array<std::uint8_t, 4> rgba;
    };
    // Chroma 128 is neutral, so the first two cases depend on luma alone: (16 − 16) × 255/219 = 0
    // and (235 − 16) × 255/219 = 255 in all three channels.
    const Case cases[] = {
        {"video-range black", false, 16, 128, 128, {0, 0, 0, 255}},
        {"video-range white", false, 235, 128, 128, {255, 255, 255, 255}},
        // R = 1.402 × 127 = 178.05; G = −0.714 × 127 clamps to 0.
        {"full-range strong red", true, 0, 128, 255, {178, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        for (Layout layout : {Layout::Nv12, Layout::I420}) {
            SCOPED_TRACE(std::string(c.what) + " " + layout_name(layout));
            // 20 × 2 runs through the vector kernel's columns and its scalar tail.
            const Frame frame(
                picture(uniform(20, 2, c.y, c.cb, c.cr), {layout, Matrix::Bt601, c.full_range}));
            const Frame::Image image = frame.to_image();
            ASSERT_EQ(image->width, 20u);
            ASSERT_EQ(image->height, 2u);
            ASSERT_EQ(image->pixels.size(), 20u * 2 * 4);
            for (std::size_t i = 0; i < image->pixels.size(); ++i) {
                ASSERT_EQ(image->pixels[i], c.rgba[i % 4]) << "byte " << i;
            }
        }
    }
}

TEST(ToImage, odd_sizes_reuse_the_last_chroma_column_and_row) {
    // Full range, Y = 100, Cb = 128: R = 100 + 1.402·(Cr − 128) tells which chroma
    // sample a pixel used.
    Samples s = uniform(3, 3, 100, 128, 128);
    s.cr = {128, 138, 148, 158};  // chroma (0,0) (1,0) (0,1) (1,1)
    // Cr values 128, 138, 148 and 158 give reds of 100, 114, 128 and 142 after rounding. Pixel
    // columns 0 and 1 share chroma column 0 and column 2 uses column 1 alone; rows work the same
    // way.
    const std::uint8_t expected_red[3][3] = {{100, 100, 114}, {100, 100, 114}, {128, 128, 142}};
    for (Layout layout : {Layout::Nv12, Layout::I420}) {
        SCOPED_TRACE(layout_name(layout));
        const Frame::Image image = Frame(picture(s, {layout, Matrix::Bt601, true})).to_image();
        ASSERT_EQ(image->pixels.size(), 3u * 3 * 4);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(image->pixels[(y * 3 + x) * 4], expected_red[y][x]) << x << "," << y;
            }
        }
    }
}

TEST(ToImage, unreadable_pictures_become_transparent_images_of_their_size) {
    struct Case {
        const char* what;
        Layout layout;
        void (*spoil)(NativePicture&);
    };
    // Each case spoils one property of a sound 42 × 4 picture, whose chroma is 21 × 2 samples. The
    // limits are missed narrowly: an NV12 chroma row needs 42 bytes and gets a stride of 41, and
    // the luma height is 3 instead of 4.
    const Case cases[] = {
        {"no planes", Layout::Nv12, [](NativePicture& p) { p.planes = {}; }},
        {"no chroma plane", Layout::Nv12, [](NativePicture& p) { p.planes[1] = nullptr; }},
        {"no Cr plane", Layout::I420, [](NativePicture& p) { p.planes[2] = nullptr; }},
        {"luma plane narrower than the picture", Layout::Nv12,
         [](NativePicture& p) { p.plane_widths[0] = 40; }},
        {"luma plane shorter than the picture", Layout::I420,
         [](NativePicture& p) { p.plane_heights[0] = 3; }},
        {"luma rows shorter than the picture", Layout::Nv12, [](NativePicture& p) { p.strides[0] = 40; }},
        {"chroma rows shorter than their samples", Layout::Nv12, [](NativePicture& p) { p.strides[1] = 41; }},
        {"empty chroma plane", Layout::I420, [](NativePicture& p) { p.plane_heights[2] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // picture() hands out a const picture, so the case alters a copy. A converted pixel would
        // have alpha 255, so the all-zero expectation below cannot be met by accident.
        NativePicture p = *picture(uniform(42, 4, 200, 90, 160), {c.layout});
        c.spoil(p);
        const Frame frame(std::make_shared<const NativePicture>(p));
        const Frame::Image image = frame.to_image();
        EXPECT_EQ(image->width, 42u);
        EXPECT_EQ(image->height, 4u);
        EXPECT_EQ(image->pixels, std::vector<std::uint8_t>(42 * 4 * 4, 0));
    }
}

TEST(ToImage, zero_sized_pictures_give_empty_images_of_that_size) {
    for (auto [width, height] : {std::pair{0u, 5u}, std::pair{7u, 0u}, std::pair{0u, 0u}}) {
        NativePicture p;  // no planes either: nothing may be read
        p.width = width;
        p.height = height;
        const Frame frame(std::make_shared<const NativePicture>(p));
        const Frame::Image image = frame.to_image();
        EXPECT_EQ(frame.width(), width);
        EXPECT_EQ(frame.height(), height);
        EXPECT_EQ(image->width, width);
        EXPECT_EQ(image->height, height);
        EXPECT_TRUE(image->pixels.empty());
    }
}

TEST(ToImage, rgba_frame_gives_its_own_image) {
    const Frame::Image image = Frame::from_rgba(2, 1, std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255});
    const Frame frame(image);
    // Comparing addresses, not contents, shows that the frame hands back the very image it was
    // given, without a copy.
    EXPECT_EQ(frame.to_image().get(), image.get());
    EXPECT_EQ(frame.width(), 2u);
    EXPECT_EQ(frame.height(), 1u);
}

TEST(FromRgba, opaque_bytes_stand_and_any_transparency_premultiplies_every_pixel) {
    const std::vector<std::uint8_t> opaque = {200, 100, 50, 255, 9, 8, 7, 255, 1, 2, 3, 255};
    EXPECT_EQ(Frame::from_rgba(3, 1, opaque)->pixels, opaque);

    const std::vector<std::uint8_t> mixed = {200, 100, 50, 255, 200, 100, 50, 128, 9, 8, 7, 0};
    const Frame::Image image = Frame::from_rgba(3, 1, mixed);
    // Each colour is multiplied by alpha / 255: at alpha 128, 200 gives 100.4, 100 gives 50.2 and
    // 50 gives 25.1. Alpha 255 leaves the first pixel as it was, and alpha 0 clears the last one's
    // colours.
    const std::vector<std::uint8_t> premultiplied = {200, 100, 50, 255, 100, 50, 25, 128, 0, 0, 0, 0};
    EXPECT_EQ(image->pixels, premultiplied);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 1u);
}

TEST(FromRgba, bytes_not_matching_the_size_give_a_transparent_image_of_that_size) {
    // One pixel short, one pixel long, and a partial pixel: none may be read past
    // or leave the image's pixel count different from its size.
    for (std::size_t length : {4u, 12u, 9u}) {
        // A 2 × 1 image needs exactly 8 bytes. The input is all 255, so a single byte copied from
        // it would show up against the expected zeros.
        const std::vector<std::uint8_t> bytes(length, 255);
        const Frame::Image image = Frame::from_rgba(2, 1, bytes);
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 1u);
        EXPECT_EQ(image->pixels, std::vector<std::uint8_t>(8, 0)) << length;
    }
}

void expect_every_kernel_matches_the_reference(const Samples& s, const Shape& shape,
                                               const std::string& what) {
    // Holds the plane bytes that the conversions below read, so it has to stay in scope until the
    // last of them.
    const Frame::Native native = picture(s, shape);
    const std::vector<std::uint8_t> expected = reference(s, coefficients(shape.matrix, shape.full_range));
    const auto source = readable_source(*native);
    // A fatal assertion returns from this helper only. The calling loop goes on to its next
    // picture, which is why every message carries the description in what.
    ASSERT_TRUE(source) << what;
    for (Kernel kernel : {Kernel::Scalar, Kernel::Avx2}) {
        // A kernel this machine cannot run is skipped, not failed, so a pass there covers fewer
        // kernels.
        if (!kernel_usable(kernel)) {
            continue;
        }
        std::vector<std::uint8_t> out(expected.size());  // exact size: ASan sees any overrun
        convert(*source, coefficients(shape.matrix, shape.full_range), kernel, out.data());
        ASSERT_EQ(out, expected) << what << " kernel " << int(kernel);
    }
    // The same picture also goes through the public path, which covers the frame's own checks and
    // its own choice of kernel.
    ASSERT_EQ(Frame(native).to_image()->pixels, expected) << what << " to_image";
}

TEST(ToImage, every_kernel_matches_the_plain_formula_on_random_pictures) {
    // The fixed seed makes a failing round repeatable with the same standard library; the
    // distribution's algorithm is left to the implementation. Adding or reordering draws changes
    // all the pictures after that point.
    std::mt19937 random(20240611);
    const auto below = [&](std::uint32_t n) {
        // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest unsigned
        // value.
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 600; ++round) {
        // Widths reach past several vector steps; odd and even in both directions.
        Samples s{1 + below(75), 1 + below(9)};
        if (below(6) == 0) {
            // Chroma planes shorter or narrower than the picture: the last sample
            // stands in for the missing ones.
            s.chroma_width = 1 + below(s.cw());
            // The draw runs from 1 to the full count. It never gives 0, which would bring back the
            // derived size.
            s.chroma_height = 1 + below(s.ch());
        }
        const auto fill = [&](std::vector<std::uint8_t>& v, std::size_t n) {
            v.resize(n);
            for (auto& b : v) {
                b = static_cast<std::uint8_t>(below(256));
            }
        };
        // Filling comes after the chroma size is settled, since cw() and ch() decide how many
        // samples the planes need.
        fill(s.y, std::size_t{s.width} * s.height);
        fill(s.cb, std::size_t{s.cw()} * s.ch());
        fill(s.cr, std::size_t{s.cw()} * s.ch());
        // Draws in a braced list are evaluated left to right, which keeps the sequence fixed. Two
        // rounds in three draw a padding of 0 to 13 bytes, giving odd strides as well, and one in
        // five is stored bottom-up.
        const Shape shape{below(2) ? Layout::Nv12 : Layout::I420, static_cast<Matrix>(below(3)),
                          below(2) == 1, below(3) ? below(14) : 0, below(5) == 0};
        const std::string what = "round " + std::to_string(round) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " " + layout_name(shape.layout) + " matrix " +
                                 std::to_string(int(shape.matrix)) + (shape.full_range ? " full" : " video") +
                                 " pad " + std::to_string(shape.padding) +
                                 (shape.bottom_up ? " bottom-up" : "") + " chroma " + std::to_string(s.cw()) +
                                 "x" + std::to_string(s.ch());
        expect_every_kernel_matches_the_reference(s, shape, what);
    }
}

TEST(ToImage, every_kernel_matches_the_plain_formula_for_every_sample_pairing) {
    // 512 × 512: chroma sample (Cb, Cr) = (c, v) holds each of the 65 536 pairs
    // once, and its 2 × 2 block takes luma 4·(c + v) + k (mod 256), k = 0..3. So
    // every (Y, Cr) pair, all that R depends on, and every (Y, Cb) pair, all that
    // B depends on, occurs: R and B are checked for every input they can have.
    Samples s{512, 512};
    s.y.resize(512 * 512);
    for (std::uint32_t c = 0; c < 256; ++c) {
        for (std::uint32_t v = 0; v < 256; ++v) {
            const std::uint32_t block_x = v, block_y = c;  // chroma sample at (v, c)
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint32_t x = block_x * 2 + k % 2, y = block_y * 2 + k / 2;
                // For c = 3 and v = 5 the block at x 10–11, y 6–7 takes luma 32 to 35. With v
                // fixed, c running over 256 values makes 4·(c + v) mod 256 reach every multiple of
                // 4, and k fills in the three values between. G depends on all three samples, so
                // it sees only 4 lumas for each chroma pair.
                s.y[y * 512 + x] = static_cast<std::uint8_t>(4 * (c + v) + k);
            }
            // Appending with c in the outer loop puts the pair at index c × 256 + v, which is row
            // c, column v: the same place the luma block above was computed for.
            s.cb.push_back(static_cast<std::uint8_t>(c));
            s.cr.push_back(static_cast<std::uint8_t>(v));
        }
    }
    for (Layout layout : {Layout::Nv12, Layout::I420}) {
        for (Matrix matrix : {Matrix::Bt601, Matrix::Bt709, Matrix::Bt2020}) {
            for (bool full_range : {false, true}) {
                // Padding and row order keep their defaults here, so these twelve combinations
                // vary only layout, matrix and range.
                expect_every_kernel_matches_the_reference(s, {layout, matrix, full_range},
                                                          std::string(layout_name(layout)) + " matrix " +
                                                              std::to_string(int(matrix)) +
                                                              (full_range ? " full" : " video"));
            }
        }
    }
}

}  // namespace
}  // namespace velmora::media::frame
