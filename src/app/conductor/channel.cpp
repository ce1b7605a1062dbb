// The command channel's shared queue.
#include "app/conductor/channel.hpp"

#include <deque>
#include <mutex>

namespace velmora::conductor {

namespace detail {
struct ChannelState {
    std::mutex mutex;
    std::deque<Command> queue;   // guarded by mutex
    std::size_t senders = 0;     // guarded by mutex
    bool receiver_alive = true;  // guarded by mutex
};
}  // namespace detail

namespace {
void add_sender(detail::ChannelState* state) {
    // A copy of a default-made or moved-from sender has no state and nothing to count.
    if (state == nullptr)
        return;
    std::lock_guard lock(state->mutex);
    ++state->senders;
}
}  // namespace

Sender::Sender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
    add_sender(state_.get());
}

Sender::Sender(const Sender& other) : state_(other.state_) {
    add_sender(state_.get());
}

// The count stays as it is: the source is left without a state, so its destructor does not
// subtract.
Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}

Sender& Sender::operator=(Sender other) noexcept {
    // The parameter already holds its own count; after the swap it carries the old state away and
    // its destructor gives that count back.
    std::swap(state_, other.state_);
    return *this;
}

Sender::~Sender() {
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
}

bool Sender::send(Command command) const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    // Tested under the same lock as the push, so no command can enter the queue after close has
    // emptied it.
    if (!state_->receiver_alive)
        return false;
    state_->queue.push_back(std::move(command));
    return true;
}

Receiver::Receiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        // The old channel is closed first, so its senders learn that nobody receives any more.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

Receiver::~Receiver() {
    close();
}

void Receiver::close() {
    if (!state_)
        return;
    std::deque<Command> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
}

std::expected<Command, NoCommand> Receiver::try_receive() {
    if (!state_)
        return std::unexpected(NoCommand::NoSenders);
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
        // NoSenders is reported only once the queue is empty, so commands from senders already
        // gone are still delivered.
        return std::unexpected(state_->senders == 0 ? NoCommand::NoSenders : NoCommand::Empty);
    }
    Command command = std::move(state_->queue.front());
    state_->queue.pop_front();
    return command;
}

Channel channel() {
    // Both ends share ownership of the state, so either may be destroyed first.
    auto state = std::make_shared<detail::ChannelState>();
    return Channel{Sender(state), Receiver(state)};
}

}  // namespace velmora::conductor
