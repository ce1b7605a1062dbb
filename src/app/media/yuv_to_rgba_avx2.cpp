// The AVX2 kernel of the YCbCr → RGBA conversion. This file alone is built with
// -mavx2 (and -ffp-contract=off, so no multiply-add is ever fused); it is only
// entered after kernel_usable(Kernel::Avx2), and it uses no inline library code
// that another file could end up sharing with AVX2 instructions in it.
//
// Eight pixels per step, every operation the scalar formula's own, in its order,
// in 32-bit floats, so the bytes match the scalar kernel exactly:
//   L = (Y − yo)·ys; U = Cb − 128; V = Cr − 128;
//   R = L + crr·V; G = (L − cgr·V) − cgb·U; B = L + cbb·U; byte = clamp(floor(x + 0.5)).
// Two rows share each chroma row, so the chroma products are made once per pair.
#include <immintrin.h>

#include <cstring>

#include "app/media/yuv_to_rgba.hpp"

namespace velmora::media::frame {

namespace {

// 2^23 as a float: OR-ing a byte b into its mantissa gives exactly 2^23 + b, so
// one subtraction of (2^23 + k) yields b − k exactly, the same float that
// float(b) − k gives (both sides are integers below 2^24).
constexpr float two23 = 8388608.0f;
constexpr int two23_bits = 0x4B000000;

struct Constants {
    __m256i magic;
    __m256 luma_bias;    // 2^23 + yo
    __m256 chroma_bias;  // 2^23 + 128
    __m256 ys, crr, cbb, cgr, cgb, half;
    __m256i alpha;
    __m256i interleave;  // per lane: R0..3 G0..3 B0..3 A0..3 → R0 G0 B0 A0 R1 ...
    __m256i dup_u;       // chroma bytes → one dword per luma pixel (low byte)
    __m256i dup_v;
};

Constants constants(const Coefficients& c, Layout layout) {
    Constants k;
    k.magic = _mm256_set1_epi32(two23_bits);
    k.luma_bias = _mm256_set1_ps(two23 + c.yo);
    k.chroma_bias = _mm256_set1_ps(two23 + 128.0f);
    k.ys = _mm256_set1_ps(c.ys);
    k.crr = _mm256_set1_ps(c.crr);
    k.cbb = _mm256_set1_ps(c.cbb);
    k.cgr = _mm256_set1_ps(c.cgr);
    k.cgb = _mm256_set1_ps(c.cgb);
    k.half = _mm256_set1_ps(0.5f);
    k.alpha = _mm256_set1_epi32(255);
    k.interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                    0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    constexpr char z = -128;  // a pshufb index that yields a zero byte
    if (layout == Layout::Nv12) {
        // Both lanes hold the 8 bytes Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 Cb3 Cr3; lane 0 makes
        // pixels 0..3 (pairs 0, 0, 1, 1), lane 1 pixels 4..7 (pairs 2, 2, 3, 3).
        k.dup_u = _mm256_setr_epi8(0, z, z, z, 0, z, z, z, 2, z, z, z, 2, z, z, z,  //
                                   4, z, z, z, 4, z, z, z, 6, z, z, z, 6, z, z, z);
        k.dup_v = _mm256_setr_epi8(1, z, z, z, 1, z, z, z, 3, z, z, z, 3, z, z, z,  //
                                   5, z, z, z, 5, z, z, z, 7, z, z, z, 7, z, z, z);
    } else {
        // Both lanes hold the 4 bytes of one chroma plane.
        k.dup_u = _mm256_setr_epi8(0, z, z, z, 0, z, z, z, 1, z, z, z, 1, z, z, z,  //
                                   2, z, z, z, 2, z, z, z, 3, z, z, z, 3, z, z, z);
        k.dup_v = k.dup_u;
    }
    return k;
}

struct ChromaTerms {
    __m256 rv, gv, gu, bu;  // crr·V, cgr·V, cgb·U, cbb·U for each of 8 pixels
};

inline __m256 exact_minus(__m256i bytes_as_dwords, __m256i magic, __m256 bias) {
    return _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(bytes_as_dwords, magic)), bias);
}

inline ChromaTerms chroma_terms(__m256i cb_bytes, __m256i cr_bytes, const Constants& k) {
    const __m256 u = exact_minus(_mm256_shuffle_epi8(cb_bytes, k.dup_u), k.magic, k.chroma_bias);
    const __m256 v = exact_minus(_mm256_shuffle_epi8(cr_bytes, k.dup_v), k.magic, k.chroma_bias);
    return {_mm256_mul_ps(k.crr, v), _mm256_mul_ps(k.cgr, v), _mm256_mul_ps(k.cgb, u),
            _mm256_mul_ps(k.cbb, u)};
}

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

inline std::uint32_t load4(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// Eight RGBA pixels from eight luma bytes and the chroma terms.
inline void pixels8(const std::uint8_t* luma, const ChromaTerms& t, const Constants& k, std::uint8_t* out) {
    const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma)));
    const __m256 l = _mm256_mul_ps(exact_minus(y, k.magic, k.luma_bias), k.ys);
    const __m256 r = _mm256_add_ps(_mm256_add_ps(l, t.rv), k.half);
    const __m256 g = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(l, t.gv), t.gu), k.half);
    const __m256 b = _mm256_add_ps(_mm256_add_ps(l, t.bu), k.half);
    // Truncation equals floor for x ≥ 0; below 0 both end at 0 once the packs
    // saturate, and the packs clamp above 255 too.
    const __m256i rg = _mm256_packs_epi32(_mm256_cvttps_epi32(r), _mm256_cvttps_epi32(g));
    const __m256i ba = _mm256_packs_epi32(_mm256_cvttps_epi32(b), k.alpha);
    const __m256i rgba = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), k.interleave);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), rgba);
}

template <Layout L>
inline ChromaTerms chroma_at(const std::uint8_t* cb_row, const std::uint8_t* cr_row, std::uint32_t x,
                             const Constants& k) {
    if constexpr (L == Layout::Nv12) {
        // Pairs x/2 .. x/2 + 3 are the 8 bytes from byte x of the interleaved row.
        const __m256i pairs = _mm256_set1_epi64x(static_cast<long long>(load8(cb_row + x)));
        return chroma_terms(pairs, pairs, k);
    } else {
        const __m256i cb = _mm256_set1_epi32(static_cast<int>(load4(cb_row + x / 2)));
        const __m256i cr = _mm256_set1_epi32(static_cast<int>(load4(cr_row + x / 2)));
        return chroma_terms(cb, cr, k);
    }
}

// Columns [0, vector_end) of one or two rows that share a chroma row.
template <Layout L, int Rows>
void rows(const std::uint8_t* const (&luma)[2], const std::uint8_t* cb_row, const std::uint8_t* cr_row,
          std::uint32_t vector_end, std::uint8_t* const (&out)[2], const Constants& k) {
    for (std::uint32_t x = 0; x < vector_end; x += 8) {
        const ChromaTerms terms = chroma_at<L>(cb_row, cr_row, x, k);
        for (int r = 0; r < Rows; ++r) {
            pixels8(luma[r] + x, terms, k, out[r] + std::size_t{x} * 4);
        }
    }
}

template <Layout L>
void convert_layout(const YuvSource& s, const Coefficients& c, std::uint8_t* out) {
    const Constants k = constants(c, L);
    // Eight pixels read luma x..x+7 and chroma samples x/2..x/2+3: both inside the
    // row while x + 8 ≤ min(width, 2·cw). The rest of each row (odd sizes, and
    // columns that reuse the last chroma sample) goes through the scalar kernel.
    const std::uint64_t readable = s.width < 2 * std::uint64_t{s.cw} ? s.width : 2 * std::uint64_t{s.cw};
    const auto vector_end = static_cast<std::uint32_t>(readable & ~std::uint64_t{7});
    const std::size_t row_bytes = std::size_t{s.width} * 4;
    for (std::uint32_t y = 0; y < s.height; y += 2) {
        const std::uint32_t chroma_y = y / 2 < s.ch - 1 ? y / 2 : s.ch - 1;
        const std::uint8_t* cb_row = s.cb + std::ptrdiff_t{chroma_y} * s.cb_stride;
        const std::uint8_t* cr_row = s.cr + std::ptrdiff_t{chroma_y} * s.cr_stride;
        const bool pair = y + 1 < s.height;
        const std::uint8_t* const luma[2] = {s.luma + std::ptrdiff_t{y} * s.luma_stride,
                                             pair ? s.luma + std::ptrdiff_t{y + 1} * s.luma_stride : nullptr};
        std::uint8_t* const rows_out[2] = {out + y * row_bytes, pair ? out + (y + 1) * row_bytes : nullptr};
        if (pair) {
            rows<L, 2>(luma, cb_row, cr_row, vector_end, rows_out, k);
        } else {
            rows<L, 1>(luma, cb_row, cr_row, vector_end, rows_out, k);
        }
        for (std::uint32_t r = 0; r < (pair ? 2u : 1u); ++r) {
            if (vector_end < s.width) {
                convert_row_scalar(s, c, y + r, vector_end, rows_out[r]);
            }
        }
    }
}

}  // namespace

void convert_avx2(const YuvSource& source, const Coefficients& coefficients, std::uint8_t* out) {
    // Y − yo is made exactly only for a whole-number offset within a byte (always
    // the case: 16 or 0); anything else takes the plain formula.
    const float yo = coefficients.yo;
    if (!(yo >= 0.0f && yo <= 255.0f) || static_cast<float>(static_cast<int>(yo)) != yo) {
        for (std::uint32_t y = 0; y < source.height; ++y) {
            convert_row_scalar(source, coefficients, y, 0, out + y * (std::size_t{source.width} * 4));
        }
        return;
    }
    if (source.layout == Layout::Nv12) {
        convert_layout<Layout::Nv12>(source, coefficients, out);
    } else {
        convert_layout<Layout::I420>(source, coefficients, out);
    }
}

}  // namespace velmora::media::frame
