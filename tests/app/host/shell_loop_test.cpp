// The GUI shell's loop with a real window: it sleeps between frames until the
// requested repaint (no spinning), a wake from another thread brings a frame at
// once, events reach the frame as input, window commands are carried out, and a
// close request ends the loop through the exit callback, and no X error about
// the closed second window ends the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "app/host/gui_host.hpp"

namespace velmora {

// Sends SDL's wake message to the X window `target` on the connection SDL
// drives `connection_of` with, and waits until the X server has answered: an
// error it raises has been handled when this returns (x_late_wake.cpp).
void send_late_wake(SDL_Window* connection_of, unsigned long target);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

gui_host::NativeOptions options() {
    gui_host::NativeOptions options;
    options.window.title = "shell loop";
    options.window.width = 320;
    options.window.height = 200;
    options.window.min_width = 100;
    options.window.min_height = 100;
    options.window.icon = {std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
    return options;
}

// Mesa's driver holds some of its memory only from its own globals. When SDL
// closes the display the driver is unloaded, and LeakSanitizer would report that
// memory as lost; pinning the loaded driver keeps it reachable to the end.
void pin_gl_driver() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// What the probe saw; owned by the test so it outlives the loop.
struct Record {
    std::vector<Clock::time_point> frames;
    Clock::time_point start;
    std::optional<Clock::time_point> woken_from, woken_at;
    std::atomic<Clock::rep> wake_sent{0};  // when the other thread woke the loop
    int frames_before_wake = 0;
    std::vector<std::filesystem::path> dropped;
    std::vector<host::KeyPress> keys;
    std::string title;
    bool close_seen = false, quit_sent = false, exited = false;
};

// Drives one scenario frame by frame.
class Probe final : public gui_host::Application {
public:
    Probe(std::shared_ptr<host::Repaint> repaint, Record& record)
        : repaint_(std::move(repaint)), r_(record) {}

    void update(host::Host& host, host::FrameInput& input) override {
        auto now = Clock::now();
        r_.frames.push_back(now);
        ImGui::Begin("probe");
        ImGui::TextUnformatted("probe");
        ImGui::End();
        for (auto& path : input.dropped)
            r_.dropped.push_back(path);
        for (auto& key : input.keys)
            r_.keys.push_back(key);
        if (host.window().close_requested)
            r_.close_seen = true;
        if (r_.frames.size() == 1) {
            pin_gl_driver();
            host.command(host::SetTitle{"Заголовок"});
            r_.start = now;
        }
        if (r_.frames.size() == 2)
            r_.title = SDL_GetWindowTitle(SDL_GL_GetCurrentWindow());
        // Stage 1: idle, asking for frames every 200 ms.
        if (now - r_.start < 1200ms) {
            repaint_->after(200ms);
            return;
        }
        // Stage 2: a wake from another thread while the frame asks for 5 s.
        if (!r_.woken_from) {
            r_.woken_from = now;
            waker_ = std::thread([repaint = repaint_, &sent = r_.wake_sent] {
                std::this_thread::sleep_for(300ms);
                sent = Clock::now().time_since_epoch().count();
                repaint->wake();
            });
            repaint_->after(5s);
            return;
        }
        if (!r_.woken_at && r_.wake_sent == 0) {
            ++r_.frames_before_wake;  // at most a settling frame after input
            repaint_->after(5s);
            return;
        }
        if (!r_.woken_at) {
            r_.woken_at = now;
            SDL_Event drop{};
            drop.type = SDL_DROPFILE;
            drop.drop.file = SDL_strdup("/tmp/a film.mp4");
            SDL_PushEvent(&drop);
            SDL_Event press{};
            press.type = SDL_KEYDOWN;
            press.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            press.key.keysym.sym = SDLK_SPACE;
            press.key.keysym.scancode = SDL_SCANCODE_SPACE;
            SDL_PushEvent(&press);
            repaint_->after(5s);
            return;
        }
        if (!r_.dropped.empty() && !r_.quit_sent) {
            r_.quit_sent = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        repaint_->after(5s);
    }
    void on_exit() override {
        r_.exited = true;
        if (waker_.joinable())
            waker_.join();
    }

private:
    std::shared_ptr<host::Repaint> repaint_;
    Record& r_;
    std::thread waker_;
};

TEST(ShellLoop, sleeps_between_frames_wakes_on_request_and_ends_on_close) {
    Record r;
    auto result = gui_host::run_native("velmora-test", options(), [&](gui_host::CreationContext& context) {
        EXPECT_TRUE(context.gpu);
        return std::unique_ptr<gui_host::Application>(std::make_unique<Probe>(context.repaint, r));
    });
    ASSERT_TRUE(result.has_value()) << result.error();

    EXPECT_EQ(r.title, "Заголовок");
    // Idle: about one frame per 200 ms; the window's first events may add a few
    // settling frames, a spinning loop would make hundreds. A loaded machine
    // only delays frames, so the bounds say "woke by itself" and "never spun",
    // not how punctual each frame was.
    auto idle = std::count_if(r.frames.begin(), r.frames.end(),
                              [&](auto t) { return t > r.start + 100ms && t < r.start + 1100ms; });
    EXPECT_LE(idle, 15);
    ASSERT_TRUE(r.woken_from);
    auto stage_one =
        std::count_if(r.frames.begin(), r.frames.end(), [&](auto t) { return t < *r.woken_from; });
    EXPECT_GE(stage_one, 2) << "a frame asked for in 200 ms came without input";
    EXPECT_LT(*r.woken_from - r.start, 4s) << "a loop that sleeps past its requests";
    // The wake came 300 ms into a frame that asked for 5 s, and brought one well
    // before those 5 s.
    ASSERT_TRUE(r.woken_at);
    EXPECT_LE(r.frames_before_wake, 5);  // settling frames after stray input only: no spinning
    auto sent = Clock::time_point(Clock::duration(r.wake_sent.load()));
    EXPECT_LT(*r.woken_at - sent, 1s);
    ASSERT_EQ(r.dropped.size(), 1u);
    EXPECT_EQ(r.dropped[0], "/tmp/a film.mp4");
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0].key, host::Key::Space);
    EXPECT_TRUE(r.close_seen);
    EXPECT_TRUE(r.exited);
}

// Opens and closes the second window frame after frame while another thread
// keeps waking the loop; after each closing a wake that was still on its way
// reaches the window destroyed. Then it asks to end the loop.
class SecondWindowToggler final : public gui_host::Application {
public:
    SecondWindowToggler(gui_host::CreationContext& context, int cycles, int& closed)
        : closed_(closed),
          cycles_(cycles),
          repaint_(context.repaint),
          second_(context.second_window),
          second_id_(context.second_x11_window) {
        waker_ = std::thread([this] {
            while (!stop_) {
                repaint_->wake();
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~SecondWindowToggler() override { stop_waking(); }

    void update(host::Host&, host::FrameInput&) override {
        if (closed_ == cycles_) {
            if (!std::exchange(quit_sent_, true)) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
            return;
        }
        if (const unsigned long id = second_id_(); id != 0) {
            second_->close();
            send_late_wake(SDL_GL_GetCurrentWindow(), id);
            ++closed_;
        } else if (second_->begin({"second", 200, 150, 100, 100})) {
            ImGui::Begin("second");
            ImGui::TextUnformatted("second");
            ImGui::End();
            second_->end();
        }
        repaint_->after(1ms);
    }
    void on_exit() override { stop_waking(); }

private:
    void stop_waking() {
        stop_ = true;
        if (waker_.joinable())
            waker_.join();
    }

    int& closed_;
    const int cycles_;
    std::shared_ptr<host::Repaint> repaint_;
    host::SecondWindow* second_;
    std::function<unsigned long()> second_id_;
    bool quit_sent_ = false;
    std::atomic<bool> stop_{false};
    std::thread waker_;
};

// SDL aims a wake from another thread at its newest window, chosen as the loop
// begins to wait: the second window, even as it is destroyed. The X error that
// such a late wake raised ended the whole process.
TEST(ShellLoop, closing_the_second_window_while_another_thread_wakes_the_loop_never_ends_the_process) {
    int closed = 0;
    auto result = gui_host::run_native("velmora-test", options(), [&](gui_host::CreationContext& context) {
        return std::unique_ptr<gui_host::Application>(
            std::make_unique<SecondWindowToggler>(context, 20, closed));
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(closed, 20);
}

}  // namespace
}  // namespace velmora
