// What went wrong in an update check, a download or an install. The program
// turns each kind into one sentence for the user in a single place.
#pragma once

#include <cstdint>
#include <filesystem>

namespace appkit_update::problem {

struct Problem {
    enum class Kind : std::uint8_t {
        Unreachable,        // no answer from the site
        BadAnswer,          // an unexpected status, or a manifest that is refused
        FileMissing,        // the image answered 404
        Interrupted,        // the download was cancelled, failed to read or ended short
        Mismatch,           // the download ran past its size, or its SHA-256 differs
        DiskWrite,          // a folder or file could not be created, written, synced or moved
        ImageUnreadable,    // the image cannot be mounted or holds no application
        SignatureMismatch,  // the new application is not signed strictly by the same team
        NotInBundle,        // the running program is not inside an application bundle
        NoPermission,       // the bundle or its folder cannot be written
        Unsigned,           // the running bundle has no team identity
    };

    Kind kind = Kind::Unreachable;
    std::filesystem::path folder;  // NoPermission only: the folder that cannot be written

    friend bool operator==(const Problem&, const Problem&) = default;
};

}  // namespace appkit_update::problem
