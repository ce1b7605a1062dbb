// The frame loop's last step while statistics are on: the once-per-run GPU
// line, the frame's time, where the shown video stands, why the frame came, and
// the summary line once at least a whole second has passed since the last one.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/stats/stats.hpp"

namespace velmora::stats {

// Why a frame came: the source file and line of the code that asked for it,
// and the reason ("input", "wake", "timer", "settle", "start").
struct RepaintCause {
    std::string_view file;  // a path, as the compiler wrote it
    std::uint32_t line = 0;
    std::string_view reason;
};

// What the frame loop knows of one frame.
struct FrameFacts {
    Instant start;                          // read first thing in the frame
    std::function<Instant()> now;           // the monotonic clock
    std::optional<StatsEvent::Deck> shown;  // the shown video, when one is
    std::span<const RepaintCause> causes;
    std::function<std::string()> gpu_description;  // the host's diagnostic text
};

// "{file name}:{line} {reason}", the file name being the path after its last
// "/" or "\".
std::string cause_text(const RepaintCause& cause);

// The text in double quotes: quote, backslash, NUL, tab, CR and LF escaped with a
// backslash, other control characters and bytes that are not UTF-8 as \u{hex}.
// The GPU line is `gpu Some(` this `)`.
std::string in_quotes(std::string_view text);

// The recording into `shared`; `gpu_logged` is the application's once-per-run flag.
void record_frame(Shared& shared, bool& gpu_logged, const FrameFacts& frame);

// The recording into STATE; does nothing while statistics are off.
void record_frame(bool& gpu_logged, const FrameFacts& frame);

}  // namespace velmora::stats
