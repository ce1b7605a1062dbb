// Two pieces of the shell's loop: which frames must reach the screen, and how
// events are split between frames so that Dear ImGui sees every click. Main
// thread only; used by gui_host.cpp.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::gui_host {

// Decides whether a frame's picture must reach the screen. A frame whose draw
// data equals the previous frame's, and that draws only with the font atlas, shows
// exactly what is on screen already; presenting it again would cost a software
// renderer a full-window clear and copy several times a second while idle.
// Frames with paint callbacks always present, and so do frames with other
// textures unless those never change once made (thumbnails): video pictures
// may change while the draw data stays the same.
class Presenter {
public:
    enum class Textures : bool { MayChange, Stable };
    explicit Presenter(Textures textures = Textures::MayChange) : textures_(textures) {}

    bool must_present(const ImDrawData& data, bool window_changed) {
        auto digest = digest_of(data, textures_);
        bool same = digest && have_last_ && *digest == last_;
        have_last_ = digest.has_value();
        last_ = digest.value_or(0);
        return window_changed || !same;
    }

private:
    // Folds bytes into the hash with the standard library's byte hash (many
    // bytes at a time: a window full of controls has some hundred kilobytes).
    static void mix(std::uint64_t& hash, const void* bytes, std::size_t size) {
        const std::size_t part =
            std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), size));
        hash = (hash ^ part) * 1099511628211ull;
    }
    // None when the frame must present whatever came before.
    static std::optional<std::uint64_t> digest_of(const ImDrawData& data, Textures textures) {
        const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
        std::uint64_t hash = 14695981039346656037ull;
        mix(hash, &data.DisplayPos, sizeof data.DisplayPos);
        mix(hash, &data.DisplaySize, sizeof data.DisplaySize);
        mix(hash, &data.FramebufferScale, sizeof data.FramebufferScale);
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            for (const ImDrawCmd& command : list.CmdBuffer) {
                if (command.UserCallback != nullptr ||
                    (command.TextureId != fonts && textures == Textures::MayChange))
                    return std::nullopt;
                mix(hash, &command.TextureId, sizeof command.TextureId);
                mix(hash, &command.ClipRect, sizeof command.ClipRect);
                mix(hash, &command.VtxOffset, sizeof command.VtxOffset);
                mix(hash, &command.IdxOffset, sizeof command.IdxOffset);
                mix(hash, &command.ElemCount, sizeof command.ElemCount);
            }
            mix(hash, list.VtxBuffer.Data, list.VtxBuffer.size_in_bytes());
            mix(hash, list.IdxBuffer.Data, list.IdxBuffer.size_in_bytes());
        }
        return hash;
    }

    Textures textures_;
    bool have_last_ = false;  // the previous frame had a digest
    std::uint64_t last_ = 0;
};

// Splits the events between frames so that the GUI sees every click. Dear ImGui
// reads the button's state once a frame, so a press and its release handled in
// the same frame would reach it one frame apart while the frame's own events
// held both. A release that follows a press of the same frame therefore waits,
// with everything after it, for the next frame, which comes at once.
class Batcher {
public:
    explicit Batcher(SDL_Window* window) : window_(SDL_GetWindowID(window)) {}
    ~Batcher() {
        for (auto& event : held_)
            if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT)
                SDL_free(event.drop.file);
    }
    Batcher(const Batcher&) = delete;
    Batcher& operator=(const Batcher&) = delete;

    bool holding() const { return !held_.empty(); }
    // Left presses among the held events, of any window (the click monitor records them all).
    std::size_t held_left_presses() const {
        return static_cast<std::size_t>(std::ranges::count_if(held_, [](const SDL_Event& event) {
            return event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT;
        }));
    }

    // Starts a frame's batch with the events held back from the previous one.
    template <class Take>
    void begin(Take& take) {
        pressed_ = stopped_ = false;
        auto held = std::exchange(held_, {});
        for (const auto& event : held)
            offer(event, take);
    }

    template <class Take>
    void offer(const SDL_Event& event, Take& take) {
        bool left = (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                    event.button.button == SDL_BUTTON_LEFT && event.button.windowID == window_;
        stopped_ = stopped_ || (left && event.type == SDL_MOUSEBUTTONUP && pressed_);
        if (stopped_) {
            held_.push_back(event);
            return;
        }
        pressed_ = pressed_ || (left && event.type == SDL_MOUSEBUTTONDOWN);
        take(event);
    }

private:
    Uint32 window_;
    std::vector<SDL_Event> held_;
    bool pressed_ = false;
    bool stopped_ = false;
};

}  // namespace velmora::gui_host
