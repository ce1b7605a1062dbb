/*
 * Collects events as sums and counts, and turns them into the text of a summary line. A sender
 * goes through send, which finds the Shared in STATE, takes its mutex and lets Window::add count
 * the event; Window::line later derives rates and averages from the totals. switch_on has to come
 * first, as events sent while STATE is empty are dropped. write_line takes no lock itself: lines
 * from several threads keep their order only if the callers hold one.
 */
#include "app/stats/stats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <vector>

#include "app/data_folder/data_folder.hpp"
#include "core/io/write.hpp"

namespace velmora::stats {
namespace {

// Joins several lambdas into one object for std::visit, overload resolution picking the one that
// takes the event's payload. A payload type added to StatsEvent::Kind needs its own lambda in
// Window::add, or the visit does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// `value` with exactly `digits` digits after the point, rounded.
std::string fixed(double value, int digits) {
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (error != std::errc())
        return "?";  // only a value past 10^60 gets here
    // to_chars writes no terminating zero, so the string's length comes from `end`.
    return std::string(buffer, end);
}

std::string size_text(const std::optional<Size>& size) {
    if (!size)
        return "-";
    return std::to_string(size->first) + "x" + std::to_string(size->second);
}

std::string path_of(const Window& w) {
    // Must come first: with no pictures both counts are 0, and the next test would report
    // "YUV-GPU".
    if (w.pictures == 0)
        return "none";
    if (w.gpu_pictures == w.pictures)
        return "YUV-GPU";
    if (w.gpu_pictures == 0)
        return "RGBA";
    return "mixed";
}

std::string deck_text(const Window& w) {
    if (w.deck_state == DeckState::None)
        return "none open";
    return std::string(w.deck_state == DeckState::Playing ? "playing" : "paused") + " clock " +
           fixed(w.deck_first_clock, 2) + "s -> " + fixed(w.deck_last_clock, 2) + "s";
}

// The five most frequent causes; equal counts in ascending order of their text.
std::string top_causes(const std::map<std::string, std::uint32_t>& repaints) {
    std::vector<std::pair<std::string, std::uint32_t>> entries(repaints.begin(), repaints.end());
    // The map hands its entries over in order of their text, and a stable sort by count keeps that
    // order among equals. Counts a 2, b 5, c 2 give "b x5; a x2; c x2".
    std::ranges::stable_sort(entries, std::ranges::greater{}, &std::pair<std::string, std::uint32_t>::second);
    std::string joined;
    for (std::size_t i = 0; i < entries.size() && i < 5; ++i) {
        if (i > 0)
            joined += "; ";
        joined += entries[i].first + " x" + std::to_string(entries[i].second);
    }
    return joined;
}

std::string local_clock_time() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[16];
    // The time takes eight characters and a terminating zero, which fit the buffer; strftime
    // returns 0 when a result does not fit.
    if (localtime_r(&now, &local) == nullptr || std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local) == 0)
        return "??:??:??";
    return buffer;
}

}  // namespace

void Window::add(const StatsEvent& event) {
    std::visit(Overloaded{
                   [&](const StatsEvent::Picture& e) {
                       decode_ms += e.decode_ms;
                       decimate_ms += e.decimate_ms;
                       prep_ms += e.prep_ms;
                       ++pictures;
                       // Counted along with `pictures`, so it cannot exceed that count; path_of
                       // compares the two to tell "YUV-GPU", "RGBA" and "mixed" apart.
                       gpu_pictures += e.gpu ? 1 : 0;
                       picture_size = e.size;
                   },
                   [&](const StatsEvent::UiFrame& e) {
                       ++frames;
                       ui_ms += e.ms;
                   },
                   [&](const StatsEvent::AreaSize& e) { area_size = e.size; },
                   [&](const StatsEvent::Upload& e) {
                       ++uploads;
                       upload_bytes += e.bytes;
                   },
                   [&](const StatsEvent::Repaint& e) { ++repaints[e.cause]; },
                   [&](const StatsEvent::Deck& e) {
                       // Only the first report in a window sets the starting clock; later ones
                       // move the last clock alone. As each interval begins with an empty window,
                       // the line shows how far the clock went within that interval.
                       if (deck_state == DeckState::None)
                           deck_first_clock = e.clock;
                       deck_state = e.playing ? DeckState::Playing : DeckState::Paused;
                       deck_last_clock = e.clock;
                   },
               },
               event.kind);
}

std::string Window::line(double seconds) const {
    const double t = seconds;
    // An interval without pictures or frames gives 0.00 instead of a division of zero by zero.
    auto average = [](double sum, std::uint32_t count) { return count == 0 ? 0.0 : sum / count; };
    std::string line;
    // Rates divide by the interval's length, which must not be 0: 72 frames over 1.2 s give
    // "60.0/s".
    line += "frames " + fixed(frames / t, 1) + "/s";
    line += ", pictures " + fixed(pictures / t, 1) + "/s";
    // A megabyte is 1,000,000 bytes here, so 45,000,000 bytes over 1.5 s give "30.0 MB/s".
    line += ", uploads " + fixed(uploads / t, 1) + "/s " + fixed(upload_bytes / 1'000'000.0 / t, 1) + " MB/s";
    line += ", picture " + size_text(picture_size) + " in window " + size_text(area_size);
    line += ", path " + path_of(*this);
    line += ", deck " + deck_text(*this);
    // The three picture times are averaged over pictures, the ui time below over frames, although
    // they share one heading.
    line += ", ms/frame: decode " + fixed(average(decode_ms, pictures), 2);
    line += " decimate " + fixed(average(decimate_ms, pictures), 2);
    line += " prep " + fixed(average(prep_ms, pictures), 2);
    line += " ui " + fixed(average(ui_ms, frames), 2);
    line += ", repaint: [" + top_causes(repaints) + "]";
    return line;
}

// The state is complete before the exchange publishes it, and get() reads the pointer with
// acquire, so a thread that sees the pointer also sees the contents. Of several calls only the
// first stores its Shared; the others delete theirs.
void StateSlot::fill(State state) {
    auto* fresh = new Shared;
    fresh->state = std::move(state);
    Shared* empty = nullptr;
    // The state lives until the process ends: nothing is flushed at exit.
    if (!shared_.compare_exchange_strong(empty, fresh, std::memory_order_acq_rel))
        delete fresh;
}

// Not inlined: GCC 12 at -O3 inlines the window's visit into every caller and
// then warns that the strings of alternatives the event does not hold may be
// used uninitialised when the caller's temporary event is destroyed.
[[gnu::noinline]] void send(const StatsEvent& event) {
    Shared* shared = STATE.get();
    if (shared == nullptr)
        return;
    std::lock_guard lock(shared->mutex);
    shared->state.window.add(event);
}

void count_upload(std::uint64_t bytes) {
    if (on())
        send(StatsEvent::Upload{bytes});
}

void write_line(const std::optional<std::filesystem::path>& log, std::string_view line) {
    std::string text = "stats: ";
    text += line;
    text += '\n';
    // The line is put together beforehand and handed over with its prefix and line end in one
    // call.
    velmora_core::io::write_all(STDERR_FILENO, text);  // a failure goes unsaid
    if (!log)
        return;
    text = local_clock_time() + " ";
    text += line;
    text += '\n';
    (void)data_folder::append(*log, text);
}

void switch_on(const std::filesystem::path& log, Instant now) {
    // STATE is filled before ON is set, so that events have somewhere to go once senders see the
    // switch. The relaxed store does not itself publish the state; the slot's own release and
    // acquire do that.
    STATE.fill(State{Window{}, log, now});
    ON.store(true, std::memory_order_relaxed);
    // Written without the lock, which is fine only while no other thread can be writing lines.
    write_line(log, "stats on, log " + log.string());
}

}  // namespace velmora::stats
