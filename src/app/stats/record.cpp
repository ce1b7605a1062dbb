/*
 * Adds the facts of one frame to the shared counters and, when at least a second has passed since
 * the last summary, swaps the counters for empty ones and writes them out as a line. The
 * record_frame without a Shared parameter checks the switch and the slot, then passes on to the
 * one that does the work under the mutex. cause_text and in_quotes shape the text that goes into
 * those lines.
 */
#include "app/stats/record.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/text/text.hpp"

namespace velmora::stats {
namespace {

// The character at `at`, or, where no well-formed UTF-8 sequence starts, the
// byte itself, so that it is escaped rather than passed through.
char32_t next_character(std::string_view text, std::size_t& at, bool& valid) {
    const std::optional<char32_t> code = velmora_core::text::next_code_point(text, at);
    valid = code.has_value();
    // Stepping over one byte keeps the caller's loop moving through malformed text. The cast keeps
    // a byte such as 0xff at 255 where char is signed.
    return valid ? *code : static_cast<unsigned char>(text[at++]);
}

double milliseconds(Instant::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

std::string cause_text(const RepaintCause& cause) {
    std::string_view file = cause.file;
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    std::string text(file);
    text += ':';
    text += std::to_string(cause.line);
    text += ' ';
    text += cause.reason;
    return text;
}

std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = at;
        bool valid = true;
        const char32_t c = next_character(text, at, valid);
        // Each `continue` goes on with the loop over the text, so only characters without a short
        // escape get past the switch.
        switch (c) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            default:
                break;
        }
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!valid || control) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(begin, at - begin));
        }
    }
    out += '"';
    return out;
}

void record_frame(Shared& shared, bool& gpu_logged, const FrameFacts& frame) {
    if (!gpu_logged) {
        gpu_logged = true;
        // The log path is copied under the lock, which is released before the GPU text is fetched
        // and written, so senders do not wait for either.
        std::optional<std::filesystem::path> log;
        {
            std::lock_guard lock(shared.mutex);
            log = shared.state.log;
        }
        write_line(log, "gpu Some(" + in_quotes(frame.gpu_description()) + ")");
    }

    const Instant end = frame.now();
    // A clock reading before the frame's start counts as 0 rather than as a negative time.
    const double ui_ms = end < frame.start ? 0.0 : milliseconds(end - frame.start);
    std::lock_guard lock(shared.mutex);
    State& state = shared.state;
    state.window.add(StatsEvent::UiFrame{ui_ms});
    if (frame.shown)
        state.window.add(*frame.shown);
    for (const RepaintCause& cause : frame.causes)
        state.window.add(StatsEvent::Repaint{cause_text(cause)});
    const Instant now = frame.now();
    // Until a whole second has passed the window just goes on collecting. With `last` at 10.0 s, a
    // frame at 10.9 s returns here and one at 11.2 s writes a line over 1.2 s.
    if (now < state.last || now - state.last < std::chrono::seconds(1))
        return;
    // Leaves an empty window behind, so the next interval starts from zero.
    const Window taken = std::exchange(state.window, Window{});
    // The true length of the interval is passed, not a nominal second; the test above keeps it at
    // 1 or more, so the rates do not divide by zero.
    const std::string line = taken.line(std::chrono::duration<double>(now - state.last).count());
    // Read afresh, so the time spent building the line falls into neither interval.
    state.last = frame.now();
    // Senders that come meanwhile wait for the append: the line stays whole and in order.
    write_line(state.log, line);
}

void record_frame(bool& gpu_logged, const FrameFacts& frame) {
    if (!on())
        return;
    if (Shared* shared = STATE.get())
        record_frame(*shared, gpu_logged, frame);
}

}  // namespace velmora::stats
