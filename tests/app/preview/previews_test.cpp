// The thumbnail service with a decoder the test holds back and a loader that
// records the textures it is asked for: one decode per file, names in the
// order pictures arrive, failures, results that arrive after a clear, and the
// threads and decodes that closed openings leave behind.
#include "app/preview/previews.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Decodes a 4 × 2 picture, or nothing for a path named "bad", once the test
// has released that call: calls for one file name are released one at a time,
// in the order they start. The two workers may enter in either order, so no
// call is known by when it came.
class Gate {
public:
    ~Gate() {
        // Every thread the service started has finished before the gate goes.
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return finished_ == started_; });
    }

    Decoder decoder() {
        return [this](const fs::path& path) -> std::optional<media::frame::Frame> {
            const std::string name = path.filename().string();
            std::unique_lock hold(lock_);
            ++started_;
            ++started_by_name_[name];
            changed_.notify_all();
            changed_.wait(hold, [&] { return all_released_ || released_[name] > 0; });
            if (!all_released_)
                --released_[name];
            ++finished_;
            changed_.notify_all();
            if (name == "bad")
                return std::nullopt;
            return media::frame::Frame(
                media::frame::Frame::from_rgba(4, 2, std::vector<std::uint8_t>(32, 255)));
        };
    }
    // Every call, those to come too.
    void release_all() {
        std::lock_guard hold(lock_);
        all_released_ = true;
        changed_.notify_all();
    }
    // The next call for the file `name`, waiting or to come.
    void release(const std::string& name) {
        std::lock_guard hold(lock_);
        ++released_[name];
        changed_.notify_all();
    }
    void wait_started(const std::string& name, int count = 1) {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return started_by_name_[name] >= count; });
    }
    void wait_finished(int count) {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return finished_ >= count; });
    }
    int started() {
        std::lock_guard hold(lock_);
        return started_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int started_ = 0;
    std::map<std::string, int> started_by_name_;
    std::map<std::string, int> released_;  // releases not used yet
    bool all_released_ = false;
    int finished_ = 0;
};

// The threads of this process now.
std::ptrdiff_t thread_count() {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

struct Made {
    std::string name;
    std::uint32_t width, height;
};

class PreviewsTest : public ::testing::Test {
protected:
    Loader loader() {
        return [this](std::string name, const media::frame::RgbaImage& image) {
            made.push_back({name, image.width, image.height});
            return std::make_shared<const Thumbnail>(
                Thumbnail{std::move(name), nullptr, image.width, image.height});
        };
    }
    // Asks until the entry leaves Pending, at most for a few seconds.
    Entry settled(const fs::path& path) { return settled(previews, path); }
    static Entry settled(Previews& from, const fs::path& path) {
        Entry entry = from.entry(path);
        for (auto until = std::chrono::steady_clock::now() + 20s;
             entry.state == Entry::State::Pending && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
            entry = from.entry(path);
        }
        return entry;
    }

    // Shared with the threads, which may still wake it as the test ends.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    Gate gate;
    std::vector<Made> made;
    Previews previews{gate.decoder(), loader(), [wakes = wakes] { ++*wakes; }};
};

TEST_F(PreviewsTest, asking_every_frame_decodes_a_file_once) {
    for (int frame = 0; frame < 50; ++frame)
        ASSERT_EQ(previews.entry(fs::path("/v/a.mp4")).state, Entry::State::Pending);
    gate.release("a.mp4");
    Entry entry = settled("/v/a.mp4");
    ASSERT_EQ(entry.state, Entry::State::Ready);
    ASSERT_TRUE(entry.texture);
    EXPECT_EQ(entry.texture->name, "insert-preview-1");
    EXPECT_EQ(gate.started(), 1);
    EXPECT_GE(wakes->load(), 1);            // the thread asked for the frame that takes its result
    previews.entry(fs::path("/v//a.mp4"));  // the same file, written otherwise
    EXPECT_EQ(gate.started(), 1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].width, 4u);
    EXPECT_EQ(made[0].height, 2u);
}

TEST_F(PreviewsTest, textures_are_numbered_in_the_order_pictures_arrive) {
    previews.entry(fs::path("/v/first-asked.mp4"));
    previews.entry(fs::path("/v/second-asked.mp4"));
    gate.wait_started("first-asked.mp4");
    gate.wait_started("second-asked.mp4");
    gate.release("second-asked.mp4");  // the file asked second arrives first
    EXPECT_EQ(settled("/v/second-asked.mp4").texture->name, "insert-preview-1");
    gate.release("first-asked.mp4");
    EXPECT_EQ(settled("/v/first-asked.mp4").texture->name, "insert-preview-2");
}

TEST_F(PreviewsTest, only_two_pictures_decode_at_once_and_the_others_wait_their_turn) {
    for (const char* path : {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"})
        previews.entry(fs::path(path));
    while (gate.started() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.started(), 2);
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4", "4.mp4"})
        gate.release(name);
    for (const char* path : {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"})
        EXPECT_EQ(settled(path).state, Entry::State::Ready) << path;
}

TEST_F(PreviewsTest, no_path_is_missing_and_a_failed_decode_has_no_picture) {
    const Entry none = previews.entry(std::nullopt);
    EXPECT_EQ(none.state, Entry::State::Failed);
    EXPECT_FALSE(none.texture);
    EXPECT_EQ(gate.started(), 0);
    previews.entry(fs::path("/v/bad"));
    gate.release("bad");
    EXPECT_EQ(settled("/v/bad").state, Entry::State::Failed);
    EXPECT_TRUE(made.empty());
}

// Reopening the window while a file still decodes must not decode it twice;
// a result for a file the new opening does not show goes nowhere.
TEST_F(PreviewsTest, a_decode_running_at_a_clear_serves_the_next_opening_and_nothing_else) {
    previews.entry(fs::path("/v/a.mp4"));
    previews.entry(fs::path("/v/b.mp4"));
    gate.wait_started("a.mp4");
    gate.wait_started("b.mp4");
    previews.clear();
    EXPECT_EQ(previews.entry(fs::path("/v/a.mp4")).state, Entry::State::Pending);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.started(), 2);
    gate.release("a.mp4");
    EXPECT_EQ(settled("/v/a.mp4").state, Entry::State::Ready);
    gate.release("b.mp4");
    while (wakes->load() < 2)
        std::this_thread::yield();
    previews.entry(fs::path("/v/a.mp4"));  // takes b's result, asked for by no one now
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(previews.entry(fs::path("/v/b.mp4")).state, Entry::State::Pending);
    gate.release("b.mp4");
    EXPECT_EQ(settled("/v/b.mp4").state, Entry::State::Ready);
    EXPECT_EQ(gate.started(), 3);
}

// Opening and closing the settings window quickly with many inserts once
// started a thread per row each time, and every row of every closed opening
// still decoded, in front of the rows of the next one.
TEST_F(PreviewsTest, closed_openings_leave_no_threads_and_their_waiting_rows_never_decode) {
    // A sanitizer's runtime starts a thread of its own with the process's first
    // thread; one made and ended here keeps it out of the count.
    std::thread([] {}).join();
    const std::ptrdiff_t base = thread_count();
    auto row = [](int opening, int index) {
        return fs::path("/v/" + std::to_string(opening) + "-" + std::to_string(index) + ".mp4");
    };
    for (int opening = 0; opening < 10; ++opening) {
        for (int index = 0; index < 36; ++index)
            previews.entry(row(opening, index));
        previews.clear();
    }
    EXPECT_LE(thread_count(), base + std::ptrdiff_t{kQueueThreads});
    gate.release_all();
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(settled(row(10, index)).state, Entry::State::Ready) << index;
    // Those already decoding when their opening closed, and the six asked for now.
    EXPECT_LE(gate.started(), int{kDecodingAtOnce} + 6);
    EXPECT_LE(thread_count(), base + std::ptrdiff_t{kQueueThreads});
}

// Whether `done` came true within a generous time.
template <class Done>
bool eventually(Done done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; !done();) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A file on a share that stopped answering holds its decode for ever. Two such
// rows once held both workers, so that no later row ever had its picture, and
// the service's end waited on them for ever. Past the time limit such a row
// has no picture, a fresh worker takes the rows after it, the file is not
// decoded again while its decode hangs, and the service goes at once.
TEST_F(PreviewsTest, decodes_that_never_return_hold_up_neither_other_rows_nor_the_end) {
    auto hung = std::make_unique<Previews>(
        gate.decoder(), loader(), [wakes = wakes] { ++*wakes; }, 200ms);
    gate.release("clip.mp4");
    for (const char* path : {"/v/hung-1.mp4", "/v/hung-2.mp4", "/v/clip.mp4"})
        EXPECT_EQ(hung->entry(fs::path(path)).state, Entry::State::Pending) << path;
    // Each row's end wakes the GUI, the hung ones' too: nothing else would draw them.
    EXPECT_TRUE(eventually([&] { return wakes->load() >= 3; })) << wakes->load();
    EXPECT_EQ(settled(*hung, "/v/clip.mp4").state, Entry::State::Ready);
    EXPECT_EQ(hung->entry(fs::path("/v/hung-1.mp4")).state, Entry::State::Failed);
    EXPECT_EQ(hung->entry(fs::path("/v/hung-2.mp4")).state, Entry::State::Failed);

    // Reopened while they still hang: no second decode beside the first.
    hung->clear();
    EXPECT_EQ(hung->entry(fs::path("/v/hung-1.mp4")).state, Entry::State::Failed);
    EXPECT_EQ(gate.started(), 3);

    // Once its decode returns, a later opening decodes the file again.
    gate.release("hung-1.mp4");
    gate.release("hung-1.mp4");
    EXPECT_TRUE(eventually([&] {
        hung->clear();
        return hung->entry(fs::path("/v/hung-1.mp4")).state != Entry::State::Failed;
    }));
    EXPECT_EQ(settled(*hung, "/v/hung-1.mp4").state, Entry::State::Ready);

    // The end leaves hung-2's decode to itself.
    std::mutex lock;
    std::condition_variable ended;
    bool gone = false;
    std::thread ending([&] {
        hung.reset();
        std::lock_guard hold(lock);
        gone = true;
        ended.notify_all();
    });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(ended.wait_for(hold, 20s, [&] { return gone; })) << "the end waits on a hung decode";
    }
    gate.release_all();
    ending.join();
}

}  // namespace
}  // namespace velmora::preview
