// X errors that never end the player. Xlib's default handler ends the process
// at the first error, and SDL's hands every error on to it; yet an error about a
// window already destroyed (a request still on its way on another connection)
// says nothing about the player's health. Main thread only.
#pragma once

struct _XDisplay;

namespace velmora::x_errors {

// From now on an X error on any connection is logged on standard error and the
// program carries on. Call it again after another library installed a handler
// of its own.
void log_and_carry_on();

// As log_and_carry_on, after a toolkit that traps its own errors set its
// handler: errors on the toolkit's connection `toolkit` still reach that
// handler, whose traps expect them; errors on every other connection are logged.
void log_and_carry_on_beside(_XDisplay* toolkit);

}  // namespace velmora::x_errors
