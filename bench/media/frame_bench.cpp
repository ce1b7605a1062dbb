// NV12 → RGBA on the CPU for 640×360, 1920×1080 and 3840×2160: our conversion
// (the dispatched kernel, the scalar kernel, and the whole Frame::to_image with
// its allocation) beside libyuv's NV12ToARGB / NV12ToABGR and libswscale, each
// writing into a buffer made once. Run a release build:
//   build/<dir>/bin/bench_frame --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "app/media/frame.hpp"
#include "app/media/yuv_to_rgba.hpp"

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

namespace {

using velmora::media::frame::Frame;
using velmora::media::frame::Kernel;
using velmora::media::frame::NativePicture;

// One random video-range BT.601 NV12 picture, as a decoder would deliver it.
struct Nv12 {
    int width, height;
    std::vector<std::uint8_t> y, uv;
    // Four bytes a pixel, allocated with the picture, so loops that write here time no allocation.
    std::vector<std::uint8_t> out;

    // NV12 has a full-size brightness plane and a half-height plane of interleaved colour pairs.
    // For 640 × 360 that is 230,400 bytes in y, 115,200 in uv and 921,600 in out. Width and height
    // must be even, since h / 2 rounds down.
    Nv12(int w, int h)
        : width(w),
          height(h),
          y(std::size_t(w) * h),
          uv(std::size_t(w) * (h / 2)),
          out(std::size_t(w) * h * 4) {
        // The fixed seed gives pictures of one size the same bytes, so the converters compared at
        // that size work on identical input.
        std::mt19937 random(1);
        for (auto& b : y)
            b = static_cast<std::uint8_t>(random());
        for (auto& b : uv)
            b = static_cast<std::uint8_t>(random());
    }

    // The planes point into this object's y and uv, so the Nv12 must outlive every use of the
    // result. The matrix and range stay at NativePicture's defaults, from which ours() takes its
    // coefficients.
    std::shared_ptr<const NativePicture> picture() const {
        NativePicture p;
        p.width = width;
        p.height = height;
        p.planes = {y.data(), uv.data(), nullptr};
        p.strides = {width, width, 0};
        // Chroma width counts U/V pairs, not bytes: 640 pixels have 320 pairs of two bytes, which
        // is why the uv stride is still 640.
        p.plane_widths = {std::uint32_t(width), std::uint32_t(width / 2), 0};
        p.plane_heights = {std::uint32_t(height), std::uint32_t(height / 2), 0};
        return std::make_shared<const NativePicture>(p);
    }
};

// Time is per picture; items are pixels.
void per_picture(benchmark::State& state, const Nv12& pic) {
    // Call it after the timed loop, when the iteration count is final: 1,000 passes at 640 × 360
    // make 230,400,000 items.
    state.SetItemsProcessed(state.iterations() * pic.width * pic.height);
}

void ours(benchmark::State& state, Kernel kernel) {
    Nv12 pic(int(state.range(0)), int(state.range(1)));
    const auto native = pic.picture();
    const auto source = velmora::media::frame::readable_source(*native);
    const auto c = velmora::media::frame::coefficients(native->matrix, native->full_range);
    // Returning before the loop keeps a kernel this machine cannot run from being executed; the
    // benchmark is then reported as an error, not as a time.
    if (!velmora::media::frame::kernel_usable(kernel)) {
        state.SkipWithError("kernel not usable here");
        return;
    }
    for (auto _ : state) {
        velmora::media::frame::convert(*source, c, kernel, pic.out.data());
        benchmark::DoNotOptimize(pic.out.data());
        // Makes the compiler treat the written pixels as read, so it cannot drop or merge the
        // repeated conversions.
        benchmark::ClobberMemory();
    }
    per_picture(state, pic);
}

void ours_avx2(benchmark::State& state) {
    ours(state, Kernel::Avx2);
}
void ours_scalar(benchmark::State& state) {
    ours(state, Kernel::Scalar);
}

void ours_to_image(benchmark::State& state) {
    Nv12 pic(int(state.range(0)), int(state.range(1)));
    const Frame frame(pic.picture());
    for (auto _ : state) {
        // The result is local to the pass, so letting go of it is timed along with making it.
        auto image = frame.to_image();
        benchmark::DoNotOptimize(image->pixels.data());
    }
    per_picture(state, pic);
}

// The converter is a template argument, so one body serves both libyuv functions, which share a
// signature. libyuv names formats by little-endian word: ABGR is R, G, B, A in memory, the RGBA
// order, while ARGB is B, G, R, A.
template <auto Convert>
void libyuv_nv12(benchmark::State& state) {
    Nv12 pic(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        Convert(pic.y.data(), pic.width, pic.uv.data(), pic.width, pic.out.data(), pic.width * 4, pic.width,
                pic.height);
        benchmark::DoNotOptimize(pic.out.data());
        benchmark::ClobberMemory();
    }
    per_picture(state, pic);
}

void swscale(benchmark::State& state) {
    Nv12 pic(int(state.range(0)), int(state.range(1)));
    // Source and target sizes are equal, so swscale only changes the pixel format. The context is
    // built outside the loop and its setup is not timed.
    SwsContext* context = sws_getContext(pic.width, pic.height, AV_PIX_FMT_NV12, pic.width, pic.height,
                                         AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* planes[4] = {pic.y.data(), pic.uv.data(), nullptr, nullptr};
    const int strides[4] = {pic.width, pic.width, 0, 0};
    std::uint8_t* out[4] = {pic.out.data(), nullptr, nullptr, nullptr};
    const int out_strides[4] = {pic.width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, planes, strides, 0, pic.height, out, out_strides);
        benchmark::DoNotOptimize(pic.out.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    per_picture(state, pic);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 360})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(ours_avx2)->Apply(sizes);
BENCHMARK(libyuv_nv12<libyuv::NV12ToARGB>)->Name("libyuv_NV12ToARGB")->Apply(sizes);
BENCHMARK(libyuv_nv12<libyuv::NV12ToABGR>)->Name("libyuv_NV12ToABGR")->Apply(sizes);
BENCHMARK(swscale)->Name("swscale_NV12_to_RGBA")->Apply(sizes);
BENCHMARK(ours_scalar)->Apply(sizes);
BENCHMARK(ours_to_image)->Apply(sizes);

BENCHMARK_MAIN();
