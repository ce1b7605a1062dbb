#include "app/preview/previews.hpp"

#include <algorithm>
#include <utility>

#include "core/schedule/settings.hpp"

namespace velmora::preview {

bool operator==(const Key& a, const Key& b) {
    return a.modified == b.modified && velmora_core::schedule::same_path(a.path, b.path);
}

const Entry Previews::MISSING{Entry::State::Failed, nullptr};

Previews::Previews(Decoder decoder, Loader loader, Wake wake)
    : decoder_(std::move(decoder)), loader_(std::move(loader)), wake_(std::move(wake)) {}

Entry Previews::entry(const std::optional<std::filesystem::path>& path) {
    take_results();
    if (!path)
        return MISSING;
    auto known = keys_.find(*path);
    if (known == keys_.end()) {
        // Made once per path: a file that changes later keeps its first thumbnail.
        std::error_code error;
        auto modified = std::filesystem::last_write_time(*path, error);  // follows symbolic links
        Key key{*path, error ? std::nullopt : std::optional(modified)};
        known = keys_.emplace(*path, std::move(key)).first;
    }
    const Key& key = known->second;
    if (find(key) == nullptr) {
        entries_.emplace_back(key, Entry{Entry::State::Pending, nullptr});
        if (std::ranges::find(decoding_, key) == decoding_.end())
            start(*path, key);
    }
    const Entry* found = find(key);
    return found ? *found : MISSING;
}

void Previews::clear() {
    entries_.clear();
    keys_.clear();
    const std::size_t dropped = queue_.drop_waiting();
    decoding_.resize(decoding_.size() - dropped);
}

void Previews::take_results() {
    std::vector<Result> arrived;
    {
        std::lock_guard hold(results_.lock);
        arrived.swap(results_.results);
    }
    for (auto& [key, picture] : arrived) {
        if (auto done = std::ranges::find(decoding_, key); done != decoding_.end())
            decoding_.erase(done);
        Entry* entry = find(key);
        if (entry == nullptr || entry->state != Entry::State::Pending)
            continue;  // forgotten, or settled already
        if (!picture) {
            entry->state = Entry::State::Failed;
            continue;
        }
        ++made_;
        auto image = picture->to_image();
        ThumbnailHandle texture =
            loader_ ? loader_("insert-preview-" + std::to_string(made_), *image) : nullptr;
        entry->state = texture ? Entry::State::Ready : Entry::State::Failed;
        entry->texture = std::move(texture);
    }
}

Entry* Previews::find(const Key& key) {
    for (auto& [known, entry] : entries_) {
        if (known == key)
            return &entry;
    }
    return nullptr;
}

void Previews::start(const std::filesystem::path& path, const Key& key) {
    const bool queued = queue_.push([this, path, key] {  // runs on a decode worker
        auto picture = decoder_(path);
        {
            std::lock_guard hold(results_.lock);
            results_.results.emplace_back(key, std::move(picture));
        }
        if (wake_)
            wake_();
    });
    if (queued) {
        decoding_.push_back(key);
    } else {
        // No thread to decode on: the row shows that there is no picture.
        if (Entry* entry = find(key))
            entry->state = Entry::State::Failed;
    }
}

}  // namespace velmora::preview
