/*
 * Counts the remaining time down call by call, then clears it so that later calls give Nothing.
 */
#include "kit/update/schedule.hpp"

namespace appkit_update::schedule {

Due Schedule::advance(std::chrono::nanoseconds elapsed) {
    if (!first)
        return Due::Nothing;
    if (elapsed >= *first) {
        first.reset();
        return Due::Startup;
    }
    *first -= elapsed;
    return Due::Nothing;
}

}  // namespace appkit_update::schedule
