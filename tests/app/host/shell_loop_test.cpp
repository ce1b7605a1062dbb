// The GUI shell's loop with a real window: it sleeps between frames until the
// requested repaint (no spinning), a wake from another thread brings a frame at
// once, events reach the frame as input, window commands are carried out, and a
// close request ends the loop through the exit callback, and no X error about
// the closed second window ends the process. The second window's keys reach its
// GUI without its modifier keys changing inside a frame, and no dropped file or
// text is left unfreed on either window.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "app/host/gui_host.hpp"

namespace velmora {

// Sends SDL's wake message to the X window `target` on the connection SDL
// drives `connection_of` with, and waits until the X server has answered: an
// error it raises has been handled when this returns (x_late_wake.cpp).
void send_late_wake(SDL_Window* connection_of, unsigned long target);
// The same; true when the X server took the message without an error.
bool late_wake_lands(SDL_Window* connection_of, unsigned long target);
// Lets SDL take every event the X server sent `connection_of`'s connection
// for what it asked until now, such as a hidden window's loss of the focus.
void take_x_events(SDL_Window* connection_of);
// The X window of an SDL window; 0 when it has none (x_drop.cpp).
unsigned long x_window_of(SDL_Window* window);
// Drops `data`, of the MIME type `type`, on the X window `target` by the X
// drag-and-drop protocol and waits, at most 20 s, until the target took it.
std::expected<void, std::string> x_drop(unsigned long target, std::string_view type, std::string_view data);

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
// keeps waking the loop. After each closing a wake still on its way reaches the
// window just closed, and another one the window closed in the cycle before,
// gone by then. Then it asks to end the loop.
class SecondWindowToggler final : public gui_host::Application {
public:
    SecondWindowToggler(gui_host::CreationContext& context, int cycles, int& closed, int& landed)
        : closed_(closed),
          landed_(landed),
          cycles_(cycles),
          repaint_(context.repaint),
          second_(context.second_window),
          second_id_(context.second_x11_window) {
        pin_gl_driver();  // the second window's GL context adds to what it holds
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
            landed_ += late_wake_lands(SDL_GL_GetCurrentWindow(), id) ? 1 : 0;
            if (gone_ != 0)
                send_late_wake(SDL_GL_GetCurrentWindow(), gone_);
            gone_ = id;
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
    int& landed_;
    const int cycles_;
    std::shared_ptr<host::Repaint> repaint_;
    host::SecondWindow* second_;
    std::function<unsigned long()> second_id_;
    unsigned long gone_ = 0;  // the window closed in the cycle before
    bool quit_sent_ = false;
    std::atomic<bool> stop_{false};
    std::thread waker_;
};

// SDL aims a wake from another thread at its newest window, chosen as the loop
// begins to wait: the second window, even as it closes. The X server may take
// such a wake after a request that came later, so a window destroyed as it
// closed drew an X error from it (logged), and such an error once ended the
// whole process.
TEST(ShellLoop,
     a_wake_on_its_way_finds_the_second_window_it_was_aimed_at_and_a_later_one_never_ends_the_process) {
    int closed = 0, landed = 0;
    auto result = gui_host::run_native("velmora-test", options(), [&](gui_host::CreationContext& context) {
        return std::unique_ptr<gui_host::Application>(
            std::make_unique<SecondWindowToggler>(context, 20, closed, landed));
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(closed, 20);
    EXPECT_EQ(landed, 20);
}

// Pushes an event as SDL's own event source would.
void push(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

SDL_Event key(Uint32 type, Uint32 window, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = window;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym = {scancode, sym, mod, 0};
    return event;
}

// A drop of `text` on `window`. The text is made with the C library's strdup,
// the allocator SDL frees with here, so that the leak check at exit sees this
// allocation: it overlooks what libSDL2 allocates itself.
SDL_Event drop(Uint32 type, Uint32 window, std::string_view text) {
    SDL_Event event{};
    event.type = type;
    event.drop.windowID = window;
    event.drop.file = strdup(std::string(text).c_str());
    return event;
}

// Runs the second window through a script of frames, one step a main-window
// frame, then asks to end the loop. Each step gets the second window's SDL id
// (0 until it opened) and the main window's; what the main window's frames got
// is kept in `seen`.
class SecondWindowScript final : public gui_host::Application {
public:
    struct Step {
        std::function<void(Uint32 second, Uint32 main)> before;  // before the second window's frame
        std::function<void(const host::SecondFrame&)> during;    // inside it
        bool close = false;                                      // closes it instead of a frame
        std::function<bool()> until;                             // repeats the step until this holds
    };
    SecondWindowScript(gui_host::CreationContext& context, std::vector<Step> steps, host::FrameInput& seen)
        : repaint_(context.repaint), second_(context.second_window), steps_(std::move(steps)), seen_(seen) {
        pin_gl_driver();
    }

    void update(host::Host&, host::FrameInput& input) override {
        seen_.dropped.insert(seen_.dropped.end(), input.dropped.begin(), input.dropped.end());
        seen_.keys.insert(seen_.keys.end(), input.keys.begin(), input.keys.end());
        const Uint32 main = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
        if (next_ == steps_.size()) {
            if (!std::exchange(quit_sent_, true)) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
            return;
        }
        const Step& step = steps_[next_];
        if (step.before)
            step.before(second_id_, main);
        if (step.close)
            second_->close();
        else if (auto frame = second_->begin({"second", 200, 150, 100, 100})) {
            second_id_ = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            ImGui::Begin("second");
            ImGui::TextUnformatted("second");
            ImGui::End();
            if (step.during)
                step.during(*frame);
            second_->end();
        }
        repaint_->after(1ms);
        if (step.until && !step.until()) {
            if (Clock::now() - step_began_ < 30s)
                return;
            ADD_FAILURE() << "step " << next_ << " waited 30 s in vain";
        }
        ++next_;
        step_began_ = Clock::now();
    }
    void on_exit() override {}

private:
    std::shared_ptr<host::Repaint> repaint_;
    host::SecondWindow* second_;
    std::vector<Step> steps_;
    host::FrameInput& seen_;
    std::size_t next_ = 0;
    Uint32 second_id_ = 0;
    Clock::time_point step_began_ = Clock::now();
    bool quit_sent_ = false;
};

std::expected<void, std::string> run_script(std::vector<SecondWindowScript::Step> steps,
                                            host::FrameInput& seen) {
    return gui_host::run_native("velmora-test", options(), [&](gui_host::CreationContext& context) {
        return std::unique_ptr<gui_host::Application>(
            std::make_unique<SecondWindowScript>(context, std::move(steps), seen));
    });
}

// Escape on the second window, then at once Ctrl of the next Ctrl+, on the
// main one: SDL read the Ctrl press after the Escape press and its release, all
// between two frames. The second window's GUI got the press without Ctrl, the
// release was kept for its next frame and then fed after that frame had
// started, with SDL's modifier state read anew: Dear ImGui saw Ctrl go down
// inside a frame and stopped the program.
TEST(ShellLoop, the_second_windows_gui_never_sees_its_modifier_keys_change_inside_a_frame) {
    bool escape_typed = false, escape_pressed = false, escape_up_after = false;
    host::FrameInput seen;
    auto result = run_script(
        {
            {},  // opens the window
            {[](Uint32 second, Uint32) {
                 SDL_SetModState(KMOD_NONE);
                 push(key(SDL_KEYDOWN, second, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE));
                 push(key(SDL_KEYUP, second, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE));
             },
             {}},
            {[](Uint32, Uint32) { SDL_SetModState(KMOD_LCTRL); },  // the Ctrl press, read meanwhile
             [&](const host::SecondFrame& frame) {
                 escape_typed =
                     std::ranges::count(frame.typed, host::Typed{host::TypedKey{host::EditKey::Escape}}) == 1;
                 escape_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false);
             }},
            {[](Uint32, Uint32) { SDL_SetModState(KMOD_NONE); },
             [&](const host::SecondFrame&) { escape_up_after = !ImGui::IsKeyDown(SDL_SCANCODE_ESCAPE); }},
        },
        seen);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(escape_typed);
    EXPECT_TRUE(escape_pressed) << "the press never reached the second window's GUI";
    EXPECT_TRUE(escape_up_after) << "nor did its release in the next frame";
}

// Files and text dropped on either window as a file manager drops them, by the
// X drag-and-drop protocol. A file dropped on the second window, and text on
// either, were never freed. SDL made their text, which the leak check at exit
// overlooks (see drop above); SDL's count of the allocations it holds tells.
TEST(ShellLoop, drops_on_either_window_are_freed_and_only_the_main_windows_files_open) {
    host::FrameInput seen;
    std::string failed;  // by the dropper, read once it ended
    std::atomic<bool> dropped = false;
    std::thread dropper;
    // SDL keeps a few allocations from its first session on; at the end of
    // each session after it, it holds the same number of them.
    ASSERT_TRUE(run_script({}, seen).has_value());
    const int held = SDL_GetNumAllocations();
    auto result = run_script(
        {
            {},  // opens the second window
            {[&](Uint32 second, Uint32) {
                const unsigned long main_window = x_window_of(SDL_GL_GetCurrentWindow());
                const unsigned long second_window = x_window_of(SDL_GetWindowFromID(second));
                dropper = std::thread([&, main_window, second_window] {
                    const std::tuple<unsigned long, const char*, const char*> drops[] = {
                        {main_window, "text/uri-list", "file:///tmp/on%20main.mp4\r\n"},
                        {main_window, "text/plain", "text on main"},
                        {second_window, "text/uri-list", "file:///tmp/on%20second.mp4\r\n"},
                        {second_window, "text/plain", "text on second"},
                    };
                    for (const auto& [window, type, data] : drops) {
                        if (auto done = x_drop(window, type, data); !done) {
                            failed = std::string(type) + ": " + done.error();
                            break;
                        }
                    }
                    dropped = true;
                });
            }},
            {.until = [&] { return dropped.load(); }},  // SDL has queued each drop's events by then
        },
        seen);
    if (dropper.joinable())
        dropper.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(seen.dropped, std::vector<std::filesystem::path>{"/tmp/on main.mp4"});
    EXPECT_EQ(SDL_GetNumAllocations(), held) << "the text of a drop was never freed";
}

// Closing hides the second window until a frame later and keeps another one
// hidden for the next opening. Neither takes the focus, and a key or a file
// aimed at them reaches neither GUI context nor the main window's input.
TEST(ShellLoop, the_second_windows_hidden_windows_take_no_focus_and_no_input) {
    host::FrameInput seen;
    std::vector<Uint32> hidden;
    bool focused = false, space_down_in_main_gui = true;
    std::string why;
    auto result = run_script(
        {
            {},  // opens the window
            {.close = true},
            {[&](Uint32, Uint32 main) {
                 take_x_events(SDL_GL_GetCurrentWindow());
                 for (Uint32 id = 1; id < 64; ++id) {  // SDL numbers its windows from 1
                     SDL_Window* window = SDL_GetWindowFromID(id);
                     if (window == nullptr || id == main)
                         continue;
                     hidden.push_back(id);
                     const Uint32 flags = SDL_GetWindowFlags(window);
                     why += std::to_string(id) + ":" + std::to_string(flags) + " ";
                     focused = focused || (flags & SDL_WINDOW_HIDDEN) == 0 ||
                               (flags & (SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS)) != 0;
                     push(key(SDL_KEYDOWN, id, SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE));
                     push(drop(SDL_DROPFILE, id, "/tmp/on hidden.mp4"));
                 }
             },
             {},
             true},
            {[&](Uint32, Uint32) { space_down_in_main_gui = ImGui::IsKeyDown(SDL_SCANCODE_SPACE); },
             {},
             true},
        },
        seen);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(hidden.size(), 2u) << "the window closed and the next one";
    EXPECT_FALSE(focused) << why;
    EXPECT_FALSE(space_down_in_main_gui);
    EXPECT_TRUE(seen.keys.empty());
    EXPECT_TRUE(seen.dropped.empty());
}

}  // namespace
}  // namespace velmora
