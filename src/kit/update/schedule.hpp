// The timer of the single update check of a run: it falls due once the frames
// run with update checks on have summed up to 30 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace appkit_update::schedule {

enum class Due : std::uint8_t { Nothing, Startup };

class Schedule {
public:
    // Frame time still to pass before the start-up check; absent once it fell due.
    std::optional<std::chrono::nanoseconds> first = std::chrono::seconds(30);

    // Called once per frame while update checks are on, with the time since the
    // previous call. Gives Startup exactly once: when the sum reaches `first`.
    Due advance(std::chrono::nanoseconds elapsed);
};

}  // namespace appkit_update::schedule
