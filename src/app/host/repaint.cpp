#include "app/host/repaint.hpp"

namespace velmora::host {

void Repaint::after(Clock::duration delay) {
    auto at = Clock::now() + std::max(delay, Clock::duration::zero());
    if (!due_ || at < *due_)
        due_ = at;
}

void Repaint::wake() {
    if (!woken_.exchange(true) && poke_)
        poke_();
}

}  // namespace velmora::host
