#include "app/preview/previews.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/schedule/settings.hpp"

namespace velmora::preview {

namespace {

bool contains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    return std::ranges::any_of(paths, [&](const std::filesystem::path& known) {
        return velmora_core::schedule::same_path(known, path);
    });
}

void erase_one(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    const auto found = std::ranges::find_if(paths, [&](const std::filesystem::path& known) {
        return velmora_core::schedule::same_path(known, path);
    });
    if (found != paths.end())
        paths.erase(found);
}

// Who reports one decode: its worker when the decoder returns in time, else
// the queue's watch. Guarded by `Shared::lock`.
enum class Decode : std::uint8_t { Running, Overdue, Reported };

}  // namespace

struct Previews::Result {
    enum class Kind : std::uint8_t {
        Decoded,       // the decoder returned in time, with `picture` or none
        Overdue,       // past the limit: no picture, and the worker left to it
        ReturnedLate,  // an overdue decode has returned; its picture is dropped
    };
    std::filesystem::path path;
    Kind kind = Kind::Decoded;
    std::optional<media::frame::Frame> picture;
};

struct Previews::Shared {
    Shared(Decoder decoder, Wake wake) : decoder(std::move(decoder)), wake(std::move(wake)) {}

    // The decoder of `path` returned. Worker thread.
    void returned(const std::filesystem::path& path, Decode& decode,
                  std::optional<media::frame::Frame> picture) {
        std::lock_guard hold(lock);
        if (std::exchange(decode, Decode::Reported) == Decode::Overdue)
            send({path, Result::Kind::ReturnedLate, std::nullopt});
        else
            send({path, Result::Kind::Decoded, std::move(picture)});
    }

    // The decode of `path` is past the limit. The queue's watch thread.
    void overran(const std::filesystem::path& path, Decode& decode) {
        std::lock_guard hold(lock);
        if (decode != Decode::Running)
            return;
        decode = Decode::Overdue;
        send({path, Result::Kind::Overdue, std::nullopt});
    }

    const Decoder decoder;
    const Wake wake;
    std::mutex lock;
    std::vector<Result> results;  // Guarded by `lock`.
    bool closed = false;          // Guarded by `lock`: the service has gone.

private:
    // Decided and sent under one hold of the lock, so that an overdue decode's
    // results arrive in the order they happened. The wake runs under the lock
    // too, so that none comes after the service's end.
    void send(Result result) {
        if (closed)
            return;
        results.push_back(std::move(result));
        if (wake)
            wake();
    }
};

const Entry Previews::MISSING{Entry::State::Failed, nullptr};

Previews::Previews(Decoder decoder, Loader loader, Wake wake, DecodeQueue::Clock::duration limit)
    : shared_(std::make_shared<Shared>(std::move(decoder), std::move(wake))),
      loader_(std::move(loader)),
      queue_(limit) {}

Previews::~Previews() {
    std::lock_guard hold(shared_->lock);
    shared_->closed = true;
}

Entry Previews::entry(const std::optional<std::filesystem::path>& path) {
    take_results();
    if (!path)
        return MISSING;
    if (const Entry* known = find(*path))
        return *known;
    if (contains(overrun_, *path)) {
        // Its last decode never returned: a second would only hang beside it.
        entries_.emplace_back(*path, MISSING);
        return MISSING;
    }
    entries_.emplace_back(*path, Entry{Entry::State::Pending, nullptr});
    if (!contains(decoding_, *path))
        start(*path);
    const Entry* made = find(*path);
    return made ? *made : MISSING;
}

void Previews::clear() {
    entries_.clear();
    const std::size_t dropped = queue_.drop_waiting();
    decoding_.resize(decoding_.size() - dropped);
}

void Previews::take_results() {
    std::vector<Result> arrived;
    {
        std::lock_guard hold(shared_->lock);
        arrived.swap(shared_->results);
    }
    for (Result& result : arrived) {
        switch (result.kind) {
            case Result::Kind::Decoded:
                erase_one(decoding_, result.path);
                settle(result.path, std::move(result.picture));
                break;
            case Result::Kind::Overdue:
                erase_one(decoding_, result.path);
                overrun_.push_back(result.path);
                settle(result.path, std::nullopt);
                break;
            case Result::Kind::ReturnedLate:
                erase_one(overrun_, result.path);
                break;
        }
    }
}

void Previews::settle(const std::filesystem::path& path, std::optional<media::frame::Frame> picture) {
    Entry* entry = find(path);
    if (entry == nullptr || entry->state != Entry::State::Pending)
        return;  // forgotten, or settled already
    if (!picture) {
        entry->state = Entry::State::Failed;
        return;
    }
    ++made_;
    auto image = picture->to_image();
    ThumbnailHandle texture = loader_ ? loader_("insert-preview-" + std::to_string(made_), *image) : nullptr;
    entry->state = texture ? Entry::State::Ready : Entry::State::Failed;
    entry->texture = std::move(texture);
}

Entry* Previews::find(const std::filesystem::path& path) {
    for (auto& [known, entry] : entries_) {
        if (velmora_core::schedule::same_path(known, path))
            return &entry;
    }
    return nullptr;
}

void Previews::start(const std::filesystem::path& path) {
    auto decode = std::make_shared<Decode>(Decode::Running);
    DecodeJob job;
    job.run = [shared = shared_, path, decode] {  // on a decode worker
        auto picture = shared->decoder(path);
        shared->returned(path, *decode, std::move(picture));
    };
    job.overdue = [shared = shared_, path, decode] { shared->overran(path, *decode); };
    if (queue_.push(std::move(job))) {
        decoding_.push_back(path);
    } else if (Entry* entry = find(path)) {
        // No thread to decode on: the row shows that there is no picture.
        entry->state = Entry::State::Failed;
    }
}

}  // namespace velmora::preview
