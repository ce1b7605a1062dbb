// Lets GoogleTest print a Command by its kind and payload in failure messages.
#pragma once

#include <ostream>
#include <variant>

#include "app/conductor/command.hpp"

namespace velmora::conductor {

// Visits the variant inside a command and writes a label with its payload, or the variant index
// for a kind without a branch here. GoogleTest finds this overload by argument-dependent lookup,
// so it has to stay in the namespace of Command.
inline void PrintTo(const Command& command, std::ostream* out) {
    std::visit(
        [out, &command](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            // Discarded branches are not instantiated, so kind.seconds need only exist in these
            // two types; SeekTo with 2.5 prints "SeekTo 2.5".
            if constexpr (std::is_same_v<Kind, Command::SeekTo> || std::is_same_v<Kind, Command::SeekBy>)
                *out << (std::is_same_v<Kind, Command::SeekTo> ? "SeekTo " : "SeekBy ") << kind.seconds;
            else if constexpr (std::is_same_v<Kind, Command::SetVolume>)
                *out << "SetVolume " << kind.volume;
            else if constexpr (std::is_same_v<Kind, Command::SetMuted>)
                *out << "SetMuted " << kind.muted;
            else
                *out << "kind " << command.kind.index();
        },
        command.kind);
}

}  // namespace velmora::conductor
