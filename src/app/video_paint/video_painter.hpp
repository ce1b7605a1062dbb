// The video painter chosen at start-up: whether it draws a picture on the GPU
// and, for each picture slot on screen, the paint-callback shape that draws it
// inside the GUI's own rendering. Pictures it refuses go through the CPU
// conversion to an RGBA texture (app/video_paint/texture.hpp).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>

#include "app/media/frame.hpp"

namespace velmora::video_paint {

// Which picture on screen; keys the painter's per-picture GPU state.
enum class Slot : std::uint8_t { Main = 0, Insert = 1 };

// A rectangle in GUI points (the coordinates of ImGui draw lists).
struct Rect {
    ImVec2 min;
    ImVec2 max;
};

// The part of the picture to show, as fractions of its width and height.
struct UvRect {
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
};

// Told of every picture upload with the number of bytes copied to the GPU; the
// statistics log connects to it. May be empty.
using UploadSink = std::function<void(std::uint64_t bytes)>;

// The statistics log's upload counter while the log is on, else the empty sink.
UploadSink statistics_sink();

// What a painter hands back for one picture: a paint callback for the GUI's
// draw list, or the empty shape that draws nothing. A shape refers to state the
// painter keeps until the GUI's next frame, so add it to this frame's draw list.
class Shape {
public:
    Shape() = default;
    Shape(ImDrawCallback draw, void* data) : draw_(draw), data_(data) {}

    bool empty() const { return draw_ == nullptr; }

    // The callback sets its own viewport, scissor and blending; the GUI
    // renderer's state is reset after it so later widgets draw as usual.
    void add_to(ImDrawList& list) const;

private:
    ImDrawCallback draw_ = nullptr;
    void* data_ = nullptr;
};

class VideoPainter {
public:
    virtual ~VideoPainter() = default;

    // Does this painter draw the picture on the GPU?
    virtual bool accepts(const media::frame::Frame& picture) const = 0;

    // The shape that draws `picture` over `rect` (GUI points), showing the part
    // `uv` of it, premultiplied by `opacity`. Main thread, inside a GUI frame.
    virtual Shape callback(Slot slot, const media::frame::Frame& picture, Rect rect, UvRect uv,
                           float opacity) = 0;
};

// The painter when no GPU path exists: every picture goes through the CPU.
class TexturesOnly final : public VideoPainter {
public:
    bool accepts(const media::frame::Frame&) const override { return false; }
    Shape callback(Slot, const media::frame::Frame&, Rect, UvRect, float) override { return {}; }
};

}  // namespace velmora::video_paint
