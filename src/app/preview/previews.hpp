// The thumbnail service behind the settings window's insert rows: each file's
// picture is decoded once, in the order asked, by the decode queue's workers,
// and turned into a GUI texture on the main thread; the result is kept until
// the next clear (never evicted). Asking never blocks, nor touches the file:
// a file that cannot be read in time has no picture.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/media/frame.hpp"
#include "app/preview/decode_queue.hpp"

namespace velmora::preview {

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

// path → picture; called on the decode workers, so safe on any thread. It must
// stay callable until every call returned, which may be after the service went.
using Decoder = std::function<std::optional<media::frame::Frame>(const std::filesystem::path&)>;
// Makes the texture `name` from a picture; main thread, GL context current.
// Null when it cannot.
using Loader = std::function<ThumbnailHandle(std::string name, const media::frame::RgbaImage& image)>;
// Asks the GUI for a frame; any thread, never after the service went. It must
// not call the service.
using Wake = std::function<void()>;

// The loader of the running program: an RGBA texture with linear filtering,
// edges clamped and no mipmaps, labelled with its name.
Loader gl_loader();

// How long a decode may run before its row shows that there is no picture
// (a file on a share that stopped answering): its worker is then left to it.
inline constexpr std::chrono::seconds kDecodeLimit{10};

class Previews {
public:
    // What is shown when there is nothing to preview.
    static const Entry MISSING;

    Previews(Decoder decoder, Loader loader, Wake wake, DecodeQueue::Clock::duration limit = kDecodeLimit);
    Previews(const Previews&) = delete;
    Previews& operator=(const Previews&) = delete;
    // Never waits for a running decode; what decodes still return goes nowhere.
    ~Previews();

    // The entry to show for `path` (none: MISSING). Takes the results that
    // arrived meanwhile, and starts a decode for a file not asked for before.
    // Main thread only.
    Entry entry(const std::optional<std::filesystem::path>& path);

    // Forgets every entry, and drops the decodes that have not started. A
    // decode still running serves the same file when it is asked for again,
    // so that quick reopenings never decode a picture twice; otherwise its
    // result is dropped. The textures go with the last handle to them.
    // Main thread only.
    void clear();

private:
    struct Shared;  // what the decodes use and send to; lives as long as the last of them
    struct Result;

    void take_results();
    void settle(const std::filesystem::path& path, std::optional<media::frame::Frame> picture);
    Entry* find(const std::filesystem::path& path);
    void start(const std::filesystem::path& path);

    std::shared_ptr<Shared> shared_;
    Loader loader_;
    // All main thread only; few, and paths compare component by component.
    std::vector<std::pair<std::filesystem::path, Entry>> entries_;
    // Queued or running, result not taken yet; in the order queued.
    std::vector<std::filesystem::path> decoding_;
    // Past the time limit and not returned yet: not decoded again meanwhile.
    std::vector<std::filesystem::path> overrun_;
    std::uint64_t made_ = 0;  // textures made so far, also across `clear`
    DecodeQueue queue_;
};

}  // namespace velmora::preview
