/*
 * Turns one frame's button events into pause and window-size actions. Each event first becomes an
 * entry that says whether a press counts or a release completes a click; each press entry is then
 * paired with a native press, which supplies the exact time and click count. A press only decides
 * what its release will do. The release then either reports a double click or starts the wait of a
 * single one. ClickState and the carried presses link the frames, so the caller must pass the same
 * two objects each time.
 */
#include "app/clicks/clicks.hpp"

#include <algorithm>

namespace velmora::clicks {

namespace {

using appkit_input::Press;

// a − b, or zero when b is later.
Duration since(Instant a, Instant b) {
    // Clamping at zero makes a press stamped later than the reference count as just made, not as a
    // negative distance.
    return a > b ? Duration(a - b) : Duration::zero();
}

struct Entry {
    ButtonEvent::Kind kind;
    PressKind press_kind = PressKind::Ignored;  // presses
    bool completes_click = false;               // releases
};

bool in_title_zone(const ButtonEvent& event, const Rect& panel) {
    // The edges belong to the zone: with the panel's top at 0, a press at y = 28 is ignored and
    // one at y = 28.5 can count.
    return panel.x0 <= event.x && event.x <= panel.x1 && panel.y0 <= event.y &&
           event.y <= panel.y0 + TITLE_ZONE;
}

std::vector<Entry> entries_of(const FrameInput& input) {
    std::vector<Entry> entries;
    std::size_t releases_left = std::ranges::count_if(
        input.events, [](const ButtonEvent& e) { return e.kind == ButtonEvent::Kind::Release; });
    const bool never_counts = input.menu_open_at_start || input.over_banner || !input.area_interacted;
    for (const auto& event : input.events) {
        Entry entry{event.kind};
        // The menu, banner and interaction flags hold for the whole frame, while the title zone is
        // tested for each press by its own position.
        if (event.kind == ButtonEvent::Kind::Press) {
            const bool counts = !never_counts && !in_title_zone(event, input.panel);
            entry.press_kind = counts ? PressKind::Picture : PressKind::Ignored;
        } else {
            // Only the frame's last release is what the area's click report is about.
            entry.completes_click = --releases_left > 0 || input.area_clicked;
        }
        entries.push_back(entry);
    }
    return entries;
}

// The native press for each press entry of the frame, in order. Presses the GUI
// has not delivered yet (stamped after the frame start) stay in `carried`.
std::vector<Press> pair_presses(std::deque<Press>& carried, const std::vector<Press>& taken, Instant now,
                                const FrameInput& input, std::size_t press_entries) {
    carried.insert(carried.end(), taken.begin(), taken.end());
    // Presses older than the interval are dropped, so one that never meets a GUI event cannot be
    // paired with a much later click.
    std::erase_if(carried, [&](const Press& p) { return since(now, p.at) > input.interval; });
    std::vector<Press> delivered;
    std::erase_if(carried, [&](const Press& p) {
        if (p.at > input.frame_start)
            return false;
        delivered.push_back(p);
        return true;
    });
    std::vector<Press> paired;
    if (delivered.size() < press_entries) {
        // Without the click monitor every press is a single click at the frame start.
        paired.assign(press_entries - delivered.size(), Press{input.frame_start, 0, 1});
        paired.insert(paired.end(), delivered.begin(), delivered.end());
    } else {
        // With more native presses than entries, the newest are kept: three delivered for two
        // entries gives the last two. In both branches the result has exactly press_entries items,
        // which interpret relies on when it indexes them.
        paired.assign(delivered.end() - static_cast<std::ptrdiff_t>(press_entries), delivered.end());
    }
    return paired;
}

void on_press(ClickState& state, PressKind kind, const Press& native, Duration interval,
              std::vector<ClickAction>& actions) {
    const Instant t = native.at;
    // The comparison is strict to match the <= of the double-click test. With a 500 ms interval
    // and a first press at 0, a press at 500 ms can still make a double click; one at 501 ms lets
    // the pause go out first.
    if (state.single_due && *state.single_due < t) {
        state.single_due.reset();
        actions.push_back(ClickAction::TogglePause);
    }
    if (kind == PressKind::Picture)
        state.single_due.reset();
    const auto previous = std::exchange(state.last_press, std::pair{kind, t});
    if (state.double_at) {
        // Further quick picture presses after a double click do nothing, and each moves double_at
        // on, so a fast series gives one ActualSize.
        if (kind == PressKind::Picture && since(t, *state.double_at) <= interval) {
            state.double_at = t;
            state.pending = PressOutcome{PressOutcome::Kind::Inert};
            return;
        }
        state.double_at.reset();
    }
    if (kind == PressKind::Ignored) {
        // The native count alone is not enough, since the press before may have been ignored here,
        // for example in the title zone.
        state.pending = PressOutcome{PressOutcome::Kind::Inert};
    } else if (native.clicks >= 2 && previous && previous->first == PressKind::Picture &&
               since(t, previous->second) <= interval) {
        state.double_at = t;
        state.pending = PressOutcome{PressOutcome::Kind::Double};
    } else {
        state.pending = PressOutcome{PressOutcome::Kind::Single, t};
    }
}

void on_release(ClickState& state, bool completes_click, Duration interval,
                std::vector<ClickAction>& actions) {
    // The outcome is used up even when the release completes no click, so a drag leaves nothing
    // behind for a later release.
    const auto pending = std::exchange(state.pending, std::nullopt);
    if (!pending || !completes_click)
        return;
    switch (pending->kind) {
        case PressOutcome::Kind::Single:
            // The wait runs from the press, not the release: pressed at 0 and released at 200 ms,
            // it ends at 500 ms.
            state.single_due = pending->at + interval;
            break;
        case PressOutcome::Kind::Double:
            actions.push_back(ClickAction::ActualSize);
            break;
        case PressOutcome::Kind::Inert:
            break;
    }
}

}  // namespace

std::vector<ClickAction> interpret(ClickState& state, std::deque<Press>& carried,
                                   const std::vector<Press>& taken, Instant now, const FrameInput& input) {
    const auto entries = entries_of(input);
    const auto press_entries = static_cast<std::size_t>(
        std::ranges::count_if(entries, [](const Entry& e) { return e.kind == ButtonEvent::Kind::Press; }));
    const auto natives = pair_presses(carried, taken, now, input, press_entries);

    std::vector<ClickAction> actions;
    std::size_t next_native = 0;
    for (const auto& entry : entries) {
        if (entry.kind == ButtonEvent::Kind::Press) {
            on_press(state, entry.press_kind, natives[next_native++], input.interval, actions);
        } else {
            on_release(state, entry.completes_click, input.interval, actions);
        }
    }
    // Checked after the entries, so a button held longer than the interval toggles pause in the
    // frame of its release.
    if (state.single_due && *state.single_due <= now) {
        state.single_due.reset();
        actions.push_back(ClickAction::TogglePause);
    }
    return actions;
}

std::optional<Duration> repaint_after(const ClickState& state, Instant now) {
    if (!state.single_due)
        return std::nullopt;
    return since(*state.single_due, now);
}

}  // namespace velmora::clicks
