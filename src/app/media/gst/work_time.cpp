#include "app/media/gst/work_time.hpp"

#include <pthread.h>

#include <algorithm>

namespace velmora::media::gst {

std::chrono::nanoseconds WorkTime::read(clockid_t clock, std::chrono::nanoseconds fallback) {
    timespec now{};
    // A thread that ended without leaving has no clock any more; its time
    // stays what it was when last read.
    if (::clock_gettime(clock, &now) != 0) {
        return fallback;
    }
    const auto time = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::max(time, fallback);
}

void WorkTime::join() {
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) {
        return;
    }
    // A thread of GStreamer's pool joins again for each task it runs; only the
    // time from now on is new.
    const std::scoped_lock lock(mutex_);
    const auto start = read(clock, {});
    left_ -= start;
    members_.push_back({clock, start});
}

void WorkTime::leave() {
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) {
        return;
    }
    const std::scoped_lock lock(mutex_);
    const auto member = std::ranges::find(members_, clock, &Member::clock);
    if (member != members_.end()) {
        left_ += read(clock, member->last);
        members_.erase(member);
    }
}

void WorkTime::follow(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) {
        return;
    }
    GstStreamStatusType type{};
    gst_message_parse_stream_status(message, &type, nullptr);
    if (type == GST_STREAM_STATUS_TYPE_ENTER) {
        join();
    } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
        leave();
    }
}

std::chrono::nanoseconds WorkTime::used() {
    const std::scoped_lock lock(mutex_);
    std::chrono::nanoseconds total = left_;
    for (Member& member : members_) {
        member.last = read(member.clock, member.last);
        total += member.last;
    }
    return total;
}

std::chrono::steady_clock::duration Progress::still_for() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds worked = work_.used();
    if (worked - worked_ >= work_step) {
        worked_ = worked;
        moved_at_ = now;
    }
    return now - moved_at_;
}

}  // namespace velmora::media::gst
