// The one way the process ends: flush the standard streams and exit at once,
// without destructors or exit handlers and without waiting for any thread.
#pragma once

namespace velmora::quit {

[[noreturn]] void leave(int code);

}  // namespace velmora::quit
