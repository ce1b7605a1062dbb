/*
 * Flushes both output streams by hand, because _exit drops buffered text.
 */
#include "app/shell/quit.hpp"

#include <unistd.h>

#include <cstdio>

namespace velmora::quit {

void leave(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace velmora::quit
