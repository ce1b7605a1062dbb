// Watches pixels of the X screen (its centre, or a row), about once a millisecond, while
// a program it starts runs; for the window benchmarks (a program, not a test).
//
//   screen_probe first R G B LIMIT_S -- COMMAND [ARGS...]
//     Prints the milliseconds from the start of COMMAND to the first look that
//     finds the colour R G B (each channel within 24), or "none" after LIMIT_S.
//   screen_probe halfway R0 G0 B0 R1 G1 B1 COUNT LIMIT_S -- COMMAND [ARGS...]
//     Prints, for each of COUNT passages from the first colour towards the second,
//     the wall-clock time (seconds since the epoch) of the first look at which the
//     pixel is at least halfway there, measured along the channel that differs most.
//   screen_probe changes X Y WIDTH LIMIT_S -- COMMAND [ARGS...]
//     Watches the row of WIDTH pixels from (X, Y) instead and prints, for LIMIT_S,
//     the wall-clock time (seconds since the epoch) of every look at which it
//     differs from the look before: a new picture on screen where a moving
//     video shows. It stops early when COMMAND ends.
//
// COMMAND is ended (SIGTERM) when the probe is done. DISPLAY names the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
using Rgb = std::array<int, 3>;

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Pixels of the default screen, read through the root window (which holds what
// every window shows, no compositor being involved under Xvfb): its centre pixel,
// or a row of them.
class Pixels {
public:
    static std::optional<Pixels> open() {
        std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
        if (!display)
            return std::nullopt;
        return Pixels(std::move(display));
    }

    // The centre pixel.
    std::optional<Rgb> read() const {
        XImage* image = XGetImage(display_.get(), root_, x_, y_, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return std::nullopt;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        const Rgb rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                      channel(pixel, image->blue_mask)};
        XDestroyImage(image);
        return rgb;
    }

    // The raw pixels of `width` from (x, y), empty when they cannot be read.
    std::vector<char> row(int x, int y, int width) const {
        XImage* image = XGetImage(display_.get(), root_, x, y, width, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        std::vector<char> pixels(image->data, image->data + image->bytes_per_line);
        XDestroyImage(image);
        return pixels;
    }

private:
    explicit Pixels(std::unique_ptr<Display, DisplayClose> display) : display_(std::move(display)) {
        const int screen = DefaultScreen(display_.get());
        root_ = RootWindow(display_.get(), screen);
        x_ = DisplayWidth(display_.get(), screen) / 2;
        y_ = DisplayHeight(display_.get(), screen) / 2;
    }

    // An 8-bit channel from a pixel and its mask.
    static int channel(unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
    }

    std::unique_ptr<Display, DisplayClose> display_;
    Window root_ = 0;
    int x_ = 0;
    int y_ = 0;
};

class Child {
public:
    explicit Child(char** argv) {
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool running() const { return pid_ > 0; }
    // True once the command has ended (it is then reaped).
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }

private:
    pid_t pid_ = -1;
};

bool near(const Rgb& a, const Rgb& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 24)
            return false;
    return true;
}

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void look_again() {
    std::this_thread::sleep_for(std::chrono::microseconds(900));
}

int first(const Pixels& centre, const Rgb& colour, double limit, char** command) {
    const auto start = Steady::now();
    Child child(command);
    if (!child.running())
        return 1;
    while (std::chrono::duration<double>(Steady::now() - start).count() < limit) {
        if (auto rgb = centre.read(); rgb && near(*rgb, colour)) {
            std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            return 0;
        }
        look_again();
    }
    std::printf("none\n");
    return 0;
}

int halfway(const Pixels& centre, const Rgb& from, const Rgb& to, int count, double limit, char** command) {
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(to[i] - from[i]) > std::abs(to[axis] - from[axis]))
            axis = i;
    const auto start = Steady::now();
    Child child(command);
    if (!child.running())
        return 1;
    // Armed once the pixel shows the first colour; disarmed at each passage.
    bool armed = false;
    for (int seen = 0;
         seen < count && std::chrono::duration<double>(Steady::now() - start).count() < limit;) {
        const double now = epoch_seconds();
        if (auto rgb = centre.read()) {
            const double part = static_cast<double>((*rgb)[axis] - from[axis]) / (to[axis] - from[axis]);
            if (near(*rgb, from)) {
                armed = true;
            } else if (armed && part >= 0.5) {
                std::printf("%.4f\n", now);
                std::fflush(stdout);
                armed = false;
                ++seen;
            }
        }
        look_again();
    }
    return 0;
}

int changes(const Pixels& screen, int x, int y, int width, double limit, char** command) {
    const auto start = Steady::now();
    Child child(command);
    if (!child.running())
        return 1;
    std::vector<char> last;
    while (std::chrono::duration<double>(Steady::now() - start).count() < limit && !child.ended()) {
        const double now = epoch_seconds();
        std::vector<char> pixels = screen.row(x, y, width);
        if (!pixels.empty() && !last.empty() && pixels != last) {
            std::printf("%.4f\n", now);
            std::fflush(stdout);
        }
        if (!pixels.empty())
            last = std::move(pixels);
        look_again();
    }
    return 0;
}

// The arguments before "--" and the command after it.
struct Split {
    std::vector<std::string_view> options;
    char** command = nullptr;
};

Split split(int argc, char** argv) {
    Split result;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            result.command = i + 1 < argc ? argv + i + 1 : nullptr;
            break;
        }
        result.options.emplace_back(argv[i]);
    }
    return result;
}

int number(std::string_view text) {
    return std::atoi(std::string(text).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Split args = split(argc, argv);
    const auto& o = args.options;
    const bool is_first = o.size() == 5 && o[0] == "first";
    const bool is_halfway = o.size() == 9 && o[0] == "halfway";
    const bool is_changes = o.size() == 5 && o[0] == "changes";
    if (args.command == nullptr || !(is_first || is_halfway || is_changes)) {
        std::fprintf(stderr,
                     "usage: %s first R G B LIMIT_S -- COMMAND...\n"
                     "       %s halfway R0 G0 B0 R1 G1 B1 COUNT LIMIT_S -- COMMAND...\n"
                     "       %s changes X Y WIDTH LIMIT_S -- COMMAND...\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    auto screen = Pixels::open();
    if (!screen) {
        std::fprintf(stderr, "screen_probe: cannot open the display\n");
        return 1;
    }
    if (is_changes)
        return changes(*screen, number(o[1]), number(o[2]), number(o[3]),
                       std::atof(std::string(o[4]).c_str()), args.command);
    if (is_first)
        return first(*screen, {number(o[1]), number(o[2]), number(o[3])},
                     std::atof(std::string(o[4]).c_str()), args.command);
    return halfway(*screen, {number(o[1]), number(o[2]), number(o[3])},
                   {number(o[4]), number(o[5]), number(o[6])}, number(o[7]),
                   std::atof(std::string(o[8]).c_str()), args.command);
}
