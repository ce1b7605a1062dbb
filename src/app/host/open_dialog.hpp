// The open-file dialog App::run shows for "open": modal on the main thread,
// titled "Відкрити", offering video files. An interface so that tests answer it.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::host {

class OpenDialog {
public:
    virtual ~OpenDialog() = default;
    // The chosen file, or none when the user cancelled. Main thread; holds the
    // frame until the dialog is dismissed.
    virtual std::optional<std::filesystem::path> choose() = 0;
};

}  // namespace velmora::host
