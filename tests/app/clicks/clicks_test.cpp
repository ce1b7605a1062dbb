// The click interpreter driven frame by frame: native presses go through a real
// press queue, GUI button events are scripted per frame.
#include "app/clicks/clicks.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;
using velmora::clicks::ButtonEvent;
using velmora::clicks::ClickAction;

constexpr auto TOGGLE = ClickAction::TogglePause;
constexpr auto ACTUAL = ClickAction::ActualSize;
// The two heights lie on either side of the title zone's edge, which the cases below pin down:
// 28.0 still belongs to the zone, 28.5 to the picture.
constexpr float PICTURE_Y = 300, TITLE_Y = 20;

// One scripted happening. A Native step goes into the press queue, the other kinds become GUI
// events of a frame. The defaults describe a plain click on the picture, so a case spells out only
// what differs.
struct Step {
    enum Kind { Native, Press, Release, Click } kind;
    // For a Native step this is the press's own time; for the others it names the frame, and steps
    // with the same value share that frame.
    int ms;
    std::uint32_t clicks = 1;  // Native: the platform's click count
    float y = PICTURE_Y;       // Press, Click: where, in points
    bool clicked = true;       // Release, Click: the area reports a click
    bool interacted = true;    // Press, Click: the area had an interaction position
    bool menu_open = false;
    bool over_banner = false;
};

Step native(int ms, std::uint32_t clicks) {
    return {Step::Native, ms, clicks};
}
Step press(int ms, float y = PICTURE_Y) {
    return {Step::Press, ms, 1, y};
}
Step release(int ms, bool clicked = true) {
    return {Step::Release, ms, 1, PICTURE_Y, clicked};
}
Step click(int ms) {
    return {Step::Click, ms};
}  // press and release within one frame

using Actions = std::vector<std::pair<int, ClickAction>>;  // frame (ms) and action

// Runs the steps plus an idle frame every 50 ms (unless `idle` is off) up to
// 2 s, with I = 0.5 s, and records every action with its frame.
class Driver {
public:
    // Both maps sort by time, so the order of the list matters only among steps with equal times,
    // which keep it. A Native step creates no frame of its own: a press at 98 waits until the
    // frame at 100 takes it.
    Actions run(const std::vector<Step>& steps, bool idle = true) {
        std::map<int, std::vector<Step>> frames;
        std::multimap<int, std::uint32_t> natives;
        for (const auto& s : steps) {
            if (s.kind == Step::Native) {
                natives.emplace(s.ms, s.clicks);
            } else {
                frames[s.ms].push_back(s);
            }
        }
        if (idle) {
            // try_emplace adds an empty frame only where the script has none, so scripted steps
            // stay as they are. Without these frames nothing would run at the moment a waiting
            // click comes due.
            for (int ms = 0; ms <= 2000; ms += 50)
                frames.try_emplace(ms);
        }
        Actions actions;
        auto next_native = natives.begin();
        for (const auto& [ms, frame_steps] : frames) {
            // Hands over the native presses up to and including this frame's time before the frame
            // runs, each stamped with its own time and not the frame's. A press later than the
            // last frame is never pushed.
            for (; next_native != natives.end() && next_native->first <= ms; ++next_native) {
                queue_.push(next_native->second, at(next_native->first));
            }
            for (auto action : frame(ms, frame_steps))
                actions.emplace_back(ms, action);
        }
        return actions;
    }

    // Kept from frame to frame, since a click may wait across many of them; public because the
    // repaint test reads it directly.
    velmora::clicks::ClickState state;

    std::vector<ClickAction> frame(int ms, const std::vector<Step>& steps) {
        velmora::clicks::FrameInput input;
        input.frame_start = at(ms);
        input.panel = {0, 0, 960, 540};
        input.interval = 500ms;
        // A frame without a press keeps this value; a press replaces it with the step's own.
        input.area_interacted = true;
        for (const auto& s : steps) {
            // A Click step passes this test and the one for releases below, so it yields its press
            // and then its release in the same frame.
            if (s.kind == Step::Press || s.kind == Step::Click) {
                input.events.push_back({ButtonEvent::Kind::Press, 480, s.y});
                input.area_interacted = s.interacted;
            }
            if (s.kind == Step::Release || s.kind == Step::Click) {
                input.events.push_back({ButtonEvent::Kind::Release, 480, s.y});
                input.area_clicked = s.clicked;
            }
            // The menu and banner flags add up over the frame's steps, so one step is enough to
            // set them, whereas area_interacted and area_clicked take the value of the last step
            // that sets them.
            input.menu_open_at_start |= s.menu_open;
            input.over_banner |= s.over_banner;
        }
        // Interpretation happens 1 ms after the frame's start, so the two times differ as in a
        // real frame. The carried presses live in the driver and are handed in again with the next
        // frame.
        const auto taken = queue_.take();
        return velmora::clicks::interpret(state, carried_, taken, at(ms) + 1ms, input);
    }

    // Fixed instants, an hour past the clock's epoch: no real time enters, so each run gives the
    // same result.
    static appkit_input::Instant at(int ms) { return appkit_input::Instant{} + 1h + ms * 1ms; }

private:
    appkit_input::PressQueue queue_;
    std::deque<appkit_input::Press> carried_;
};

Step with_menu(Step s) {
    s.menu_open = true;
    return s;
}
Step on_banner(Step s) {
    s.over_banner = true;
    return s;
}
// Marks the press as one for which the picture area had no interaction position, as when a control
// above it takes the press.
Step under_hud(Step s) {
    s.interacted = false;
    return s;
}

TEST(Clicks, interprets_scripted_frames) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        // With a native press at 98 and I = 500 ms the click is due at 598, so the idle frame at
        // 600 reports it. Without a native press the frame's start counts: 250 + 500 = 750. A
        // double click does not wait and appears at its second release. Presses at 98 and 698 are
        // 600 ms apart, more than I, so both count as single clicks, at 600 and 1200.
        Actions expected;
        // Off in the late-click case: the click due at 598 finds no frame until 700 and must be
        // reported there, while an idle frame would have taken it at 600.
        bool idle = true;
    } cases[] = {
        {"single click toggles at the first frame at or after press + I",
         {native(98, 1), press(100), release(180)},
         {{600, TOGGLE}}},
        {"double click sizes once at the second release and never pauses",
         {native(98, 1), press(100), release(160), native(248, 2), press(250), release(320)},
         {{320, ACTUAL}}},
        {"triple click sizes once",
         {native(98, 1), press(100), release(160), native(248, 2), press(250), release(320), native(398, 3),
          press(400), release(460)},
         {{320, ACTUAL}}},
        {"two singles 0.4 s apart: the second press cancels the first wait",
         {native(98, 1), press(100), release(160), native(498, 1), press(500), release(560)},
         {{1000, TOGGLE}}},
        {"a drag never clicks", {native(98, 1), press(100), release(400, false)}, {}},
        {"title zone", {native(98, 1), press(100, TITLE_Y), release(160)}, {}},
        {"title zone includes its lower edge", {native(98, 1), press(100, 28.0f), release(160)}, {}},
        {"just below the title zone counts",
         {native(98, 1), press(100, 28.5f), release(160)},
         {{600, TOGGLE}}},
        {"context menu open", {native(98, 1), with_menu(press(100)), release(160)}, {}},
        {"pointer on the banner", {native(98, 1), on_banner(press(100)), release(160)}, {}},
        {"press taken by a control over the picture",
         {native(98, 1), under_hud(press(100)), release(160)},
         {}},
        {"without the monitor a fast double click is one single click after the second press",
         {press(100), release(160), press(250), release(320)},
         {{750, TOGGLE}}},
        {"a late single click is carried out before the next press, even an ignored one",
         {native(98, 1), press(100), release(160), native(698, 1), press(700, TITLE_Y), release(760)},
         {{700, TOGGLE}},
         false},
        {"press and release in one frame", {native(98, 1), click(100)}, {{600, TOGGLE}}},
        {"double click within one frame pairs the newest native presses in order",
         {native(20, 2), native(96, 1), native(98, 2), press(100), release(100), press(100), release(100)},
         {{100, ACTUAL}}},
        {"a double click count after an ignored press is a single click",
         {native(98, 1), press(100, TITLE_Y), release(160), native(248, 2), press(250), release(320)},
         {{750, TOGGLE}}},
        {"a double click count after more than I is a single click",
         {native(98, 1), press(100), release(160), native(698, 2), press(700), release(760)},
         {{600, TOGGLE}, {1200, TOGGLE}}},
    };
    // A new driver per case, so that no waiting click or carried press leaks into the next one.
    for (const auto& c : cases) {
        Driver driver;
        EXPECT_EQ(driver.run(c.steps, c.idle), c.expected) << c.name;
    }
}

TEST(Clicks, waiting_single_click_asks_for_a_frame_at_its_due_time) {
    Driver driver;
    // The same 1 ms after the frame's start that Driver::frame uses.
    const auto now = [](int ms) { return Driver::at(ms) + 1ms; };
    EXPECT_EQ(velmora::clicks::repaint_after(driver.state, now(0)), std::nullopt);
    driver.frame(100, {press(100)});  // no native press: the press counts at the frame start
    driver.frame(180, {release(180)});
    // The press counts at 100, so it is due at 600; asked at 181, 419 ms remain.
    EXPECT_EQ(velmora::clicks::repaint_after(driver.state, now(180)), 419ms);
    // Clamped at zero, not -100 ms. Asking changes nothing: the frame at 600 below still finds the
    // click waiting.
    EXPECT_EQ(velmora::clicks::repaint_after(driver.state, Driver::at(700)), 0ms) << "overdue: at once";
    EXPECT_EQ(driver.frame(600, {}), std::vector{TOGGLE});
    // Once carried out, the click asks for no more frames.
    EXPECT_EQ(velmora::clicks::repaint_after(driver.state, now(600)), std::nullopt);
}

}  // namespace
