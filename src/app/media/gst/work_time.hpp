// The processor time the threads working on one pipeline have used: the
// keeper's while it starts the pipeline, and each of GStreamer's streaming
// threads while it runs for it. A wait on a pipeline tells work that is slow
// because the machine is busy (its threads still get time) from work that
// hangs (a FIFO without a writer, a demuxer whose error was dropped: its
// threads sleep), which wall time alone cannot.
#pragma once

#include <gst/gst.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace velmora::media::gst {

class WorkTime {
public:
    // The calling thread's time counts from now on, until it leaves. Any thread.
    void join();
    // The calling thread's time stops counting; what it used so far is kept.
    void leave();
    // From a bus's sync handler, which runs on the thread that posts: a
    // streaming thread counts from the start it tells of to its end.
    void follow(GstMessage* message);
    // The time used by every thread that has worked here, those that left or
    // ended included. Never goes back. Any thread.
    std::chrono::nanoseconds used();

    // The calling thread counts for as long as this lives.
    class Stint {
    public:
        explicit Stint(WorkTime& work) : work_(work) { work_.join(); }
        ~Stint() { work_.leave(); }
        Stint(const Stint&) = delete;
        Stint& operator=(const Stint&) = delete;

    private:
        WorkTime& work_;
    };

private:
    struct Member {
        clockid_t clock;
        std::chrono::nanoseconds last;  // its time when last read
    };
    static std::chrono::nanoseconds read(clockid_t clock, std::chrono::nanoseconds fallback);

    std::mutex mutex_;
    std::vector<Member> members_;
    std::chrono::nanoseconds left_{};  // used by threads that have left
};

// How long the work has not moved on. It moves whenever its threads have used
// `work_step` more of the processor, and whenever its owner sees it move
// otherwise. The step passes over a thread that only wakes to look, and is a
// small share of what a working thread gets even on a machine with many
// times more work than cores.
class Progress {
public:
    static constexpr std::chrono::milliseconds work_step{50};

    explicit Progress(WorkTime& work) : work_(work), worked_(work.used()) {}
    void moved() { moved_at_ = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::duration still_for();

private:
    WorkTime& work_;
    std::chrono::nanoseconds worked_;  // when last seen to move
    std::chrono::steady_clock::time_point moved_at_ = std::chrono::steady_clock::now();
};

}  // namespace velmora::media::gst
