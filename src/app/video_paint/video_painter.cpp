/*
 * Queues a painter's callback with a renderer-state reset behind it, and hands out an upload sink
 * according to whether statistics are on at the call.
 */
#include "app/video_paint/video_painter.hpp"

#include "app/stats/stats.hpp"

namespace velmora::video_paint {

void Shape::add_to(ImDrawList& list) const {
    if (empty())
        return;
    list.AddCallback(draw_, data_);
    list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

UploadSink statistics_sink() {
    return stats::on() ? UploadSink(&stats::count_upload) : UploadSink();
}

}  // namespace velmora::video_paint
