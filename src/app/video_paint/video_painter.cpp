#include "app/video_paint/video_painter.hpp"

namespace velmora::video_paint {

void Shape::add_to(ImDrawList& list) const {
    if (empty())
        return;
    list.AddCallback(draw_, data_);
    list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace velmora::video_paint
