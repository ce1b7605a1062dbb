// The thumbnail service behind the settings window's insert rows: each file's
// picture is decoded once, in the order asked, by the decode queue's workers,
// and turned into a GUI texture on the main thread; the result is kept until
// the next clear (never evicted). Asking never blocks.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/frame.hpp"
#include "app/preview/decode_queue.hpp"

namespace velmora::preview {

// A file as the thumbnails know it: its path and its modification time, read
// the first time the path was asked for.
struct Key {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> modified;  // none when the metadata could not be read

    // Paths compare component by component; the times must both be absent or equal.
    friend bool operator==(const Key& a, const Key& b);
};

// A thumbnail texture for the GUI; the texture lives as long as the last
// handle to it (the loader's deleter frees it, on the main thread).
struct Thumbnail {
    std::string name;  // "insert-preview-{n}"
    ImTextureID id = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
using ThumbnailHandle = std::shared_ptr<const Thumbnail>;

struct Entry {
    enum class State : std::uint8_t { Ready, Pending, Failed };
    State state = State::Failed;
    ThumbnailHandle texture;  // set when Ready
};

// path → picture; called on the decode workers, so safe on any thread.
using Decoder = std::function<std::optional<media::frame::Frame>(const std::filesystem::path&)>;
// Makes the texture `name` from a picture; main thread, GL context current.
// Null when it cannot.
using Loader = std::function<ThumbnailHandle(std::string name, const media::frame::RgbaImage& image)>;
// Asks the GUI for a frame; any thread.
using Wake = std::function<void()>;

// The loader of the running program: an RGBA texture with linear filtering,
// edges clamped and no mipmaps, labelled with its name.
Loader gl_loader();

class Previews {
public:
    // What is shown when there is nothing to preview.
    static const Entry MISSING;

    Previews(Decoder decoder, Loader loader, Wake wake);

    // The entry to show for `path` (none: MISSING). Takes the results that
    // arrived meanwhile, and starts a decode for a file not asked for before.
    // Main thread only.
    Entry entry(const std::optional<std::filesystem::path>& path);

    // Forgets every entry and path, and drops the decodes that have not
    // started. A decode still running serves the same key when it is asked for
    // again, so that quick reopenings never decode a picture twice; otherwise
    // its result is dropped. The textures go with the last handle to them.
    // Main thread only.
    void clear();

private:
    using Result = std::pair<Key, std::optional<media::frame::Frame>>;
    // What the decode workers send to.
    struct Channel {
        std::mutex lock;
        std::vector<Result> results;  // Guarded by `lock`.
    };

    void take_results();
    Entry* find(const Key& key);
    void start(const std::filesystem::path& path, const Key& key);

    Channel results_;
    Decoder decoder_;
    Loader loader_;
    Wake wake_;
    std::vector<std::pair<Key, Entry>> entries_;  // few; searched by Key equality
    std::map<std::filesystem::path, Key> keys_;
    std::vector<Key> decoding_;  // queued or running, result not taken yet; in the order queued
    std::uint64_t made_ = 0;     // textures made so far, also across `clear`
    // Last, so that its workers are joined before the members their jobs use go.
    DecodeQueue queue_;
};

}  // namespace velmora::preview
