// What the update threads report to the updater, and the unbounded channel that
// carries it: any thread sends, the main thread takes without waiting. A send
// after the updater is gone is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "kit/install/prepared.hpp"
#include "kit/update/check.hpp"
#include "kit/update/problem.hpp"

namespace velmora::update {

using appkit_update::problem::Problem;

// The check's outcome.
struct Checked {
    std::variant<appkit_update::check::NoUpdate, appkit_update::check::Offer, Problem> result;
    std::uint64_t generation = 0;  // the updater's generation when the check started
};

// The download's outcome, with the installer's preparation of the image.
struct Downloaded {
    std::expected<appkit_install::Prepared, Problem> result;
    std::uint64_t generation = 0;
};

using Event = std::variant<Checked, Downloaded>;

namespace detail {
struct Mailbox {
    std::mutex mutex;
    std::deque<Event> events;  // guarded by mutex
};
}  // namespace detail

// Copied into every worker thread; holds the mailbox only weakly, so that
// sending to an updater that is gone drops the event.
class EventSender {
public:
    EventSender() = default;
    explicit EventSender(std::weak_ptr<detail::Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}

    // False when the receiver is gone.
    bool send(Event event) const {
        auto mailbox = mailbox_.lock();
        if (!mailbox)
            return false;
        std::lock_guard lock(mailbox->mutex);
        mailbox->events.push_back(std::move(event));
        return true;
    }

private:
    std::weak_ptr<detail::Mailbox> mailbox_;
};

// The updater's end. Main thread only.
class EventReceiver {
public:
    EventReceiver() : mailbox_(std::make_shared<detail::Mailbox>()) {}

    EventSender sender() const { return EventSender(mailbox_); }

    // The oldest waiting event, without waiting.
    std::optional<Event> try_receive() {
        std::lock_guard lock(mailbox_->mutex);
        if (mailbox_->events.empty())
            return std::nullopt;
        Event event = std::move(mailbox_->events.front());
        mailbox_->events.pop_front();
        return event;
    }

private:
    std::shared_ptr<detail::Mailbox> mailbox_;
};

}  // namespace velmora::update
