/*
 * Keeps the earliest repaint deadline and folds repeated wakes into one poke.
 */
#include "app/host/repaint.hpp"

namespace velmora::host {

void Repaint::after(Clock::duration delay, std::source_location asked_at) {
    auto at = Clock::now() + std::max(delay, Clock::duration::zero());
    if (!due_ || at < *due_) {
        due_ = at;
        due_asked_at_ = asked_at;
    }
}

void Repaint::wake(std::source_location asked_at) {
    woken_at_.store(asked_at, std::memory_order_relaxed);
    // Only the wake that turns the flag from false to true pokes.
    if (!woken_.exchange(true) && poke_)
        poke_();
}

}  // namespace velmora::host
