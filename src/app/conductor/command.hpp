// What the user interface asks of the engine. A Command is plain data; the
// engine thread carries it out in its next tick (see conductor.hpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/schedule/settings.hpp"

namespace velmora::conductor {

// The fourteen kinds, in their fixed order (the variant index is the kind's number).
// Build one from its payload: `tx.send(Command::SeekBy{-5.0})`.
struct Command {
    struct Open {  // start opening this file as the next main video
        std::filesystem::path path;
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct TogglePause {  // pause the active deck when it plays, else start it
        friend bool operator==(const TogglePause&, const TogglePause&) = default;
    };
    struct Play {
        friend bool operator==(const Play&, const Play&) = default;
    };
    struct Pause {  // with the deck's sound fade
        friend bool operator==(const Pause&, const Pause&) = default;
    };
    struct SeekTo {  // exact seek; the deck clamps the position
        double seconds = 0.0;
        friend bool operator==(const SeekTo&, const SeekTo&) = default;
    };
    struct SeekBy {  // exact seek by this amount, clamped to [0, duration]
        double seconds = 0.0;
        friend bool operator==(const SeekBy&, const SeekBy&) = default;
    };
    struct SetVolume {  // 0 to 1; values outside are clamped
        float volume = 1.0F;
        friend bool operator==(const SetVolume&, const SetVolume&) = default;
    };
    struct SetMuted {
        bool muted = false;
        friend bool operator==(const SetMuted&, const SetMuted&) = default;
    };
    struct ApplySettings {  // the whole settings; equal settings change nothing
        velmora_core::schedule::Settings settings;
        friend bool operator==(const ApplySettings&, const ApplySettings&) = default;
    };
    struct PictureMax {  // the picture area in pixels, handed to every deck
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        friend bool operator==(const PictureMax&, const PictureMax&) = default;
    };
    struct SkipInsert {  // end the running insert early
        friend bool operator==(const SkipInsert&, const SkipInsert&) = default;
    };
    struct Close {  // close the main video
        friend bool operator==(const Close&, const Close&) = default;
    };
    struct Shutdown {  // end the engine thread after the current tick
        friend bool operator==(const Shutdown&, const Shutdown&) = default;
    };

    using Kind = std::variant<Open, TogglePause, Play, Pause, SeekTo, SeekBy, SetVolume, SetMuted,
                              ApplySettings, PictureMax, SkipInsert, Close, Shutdown>;
    Kind kind;

    template <class Payload>
    requires(!std::same_as<std::remove_cvref_t<Payload>, Command> && std::constructible_from<Kind, Payload&&>)
        Command(Payload&& payload)
        : kind(std::forward<Payload>(payload)) {}  // NOLINT: implicit on purpose

    friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace velmora::conductor
