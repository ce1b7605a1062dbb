// The command channel: unbounded, many senders, one receiver. Senders never
// wait; the engine takes commands without waiting. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "app/conductor/command.hpp"

namespace velmora::conductor {

namespace detail {
struct ChannelState;
}

struct Channel;
Channel channel();

// A copyable handle for sending. A default-made sender, or one whose receiver
// is gone, loses what it sends.
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender other) noexcept;
    ~Sender();

    // False when the receiver is gone (the command is lost).
    bool send(Command command) const;

private:
    friend Channel channel();
    explicit Sender(std::shared_ptr<detail::ChannelState> state);
    std::shared_ptr<detail::ChannelState> state_;
};

// Why nothing was taken: the queue is empty, or it is empty and every sender is gone.
enum class NoCommand : std::uint8_t { Empty, NoSenders };

// The engine's end. Move-only; its destruction makes every later send fail.
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // The oldest queued command, without waiting.
    std::expected<Command, NoCommand> try_receive();

private:
    friend Channel channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState> state);
    void close();
    std::shared_ptr<detail::ChannelState> state_;
};

struct Channel {
    Sender sender;
    Receiver receiver;
};

// A new, empty channel with one sender.
Channel channel();

}  // namespace velmora::conductor
