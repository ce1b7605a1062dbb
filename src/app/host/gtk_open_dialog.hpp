// The open-file dialog over GTK 3's GtkFileChooserNative (the desktop portal
// where one runs, else GTK's own dialog), with the filter "Відео": mp4, m4v and
// mov in either case. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/host/end_signals.hpp"
#include "app/host/open_dialog.hpp"

namespace velmora::host {

// GTK starts with the first dialog; where it cannot (no display it can open)
// every dialog ends as if cancelled. `parent` is the X11 id of the window the
// dialog belongs to (0: none): it stays above that window and opens over its
// middle. A signal of `end` (none: not watched) closes it as if cancelled.
std::unique_ptr<OpenDialog> make_gtk_open_dialog(unsigned long parent,
                                                 std::shared_ptr<EndSignals> end = nullptr);

// The same titled `title`, belonging to the window `parent` names as it opens.
std::unique_ptr<OpenDialog> make_gtk_open_dialog(std::function<unsigned long()> parent, std::string title,
                                                 std::shared_ptr<EndSignals> end = nullptr);

}  // namespace velmora::host
