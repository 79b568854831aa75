// The DOS keyboard on the caller's input bytes: a key-waiting test and a key
// read. A character key reads as its code; a cursor or function key, which
// terminals send as an escape sequence, reads as 0 and then its scan code.
// Telnet commands in the input are never keys: they are taken out first.
#pragma once
#include <cstdint>

#include "platform/machine/machine.h"

namespace platform {

constexpr uint8_t EnterKey = 13;
constexpr uint8_t EscapeKey = 27;

// How long an ESC waits for the rest of a sequence before it is the ESC key.
constexpr int64_t EscapeWaitMicros = 250000;

// True when a key can be read without waiting. With no key waiting it acts
// on Ctrl-Break (Ctrl-C, 03h, or telnet's interrupt in the input, on every
// line) and on a caller who is gone; the end of input is noted by the next
// wait, once every key typed before it has been read and acted on.
bool KeyPressed();
// The next key code; waits (flushing the console first) only when
// KeyPressed would have been false.
uint8_t ReadKey();

// A slice of waiting on the caller's line: ReadKey's wait between looks, and
// at most the release of the time slice (multitasker.h).
constexpr int64_t ReleaseSliceMicros = 10000;

// What ReadKey does before each wait: the renderer registers its flush when
// the program starts (terminal.cpp), so that the caller sees all that was
// drawn before the program waits for the answer.
using BeforeKeyWait = void (*)();
void SetBeforeKeyWait(BeforeKeyWait step);

// True when a key has been decoded and not read yet (no input is read).
bool KeysWaiting();

// Waits at most `micros` on the caller's line, less when a half-read escape
// sequence settles sooner. Bytes that arrive meanwhile are read and decoded
// (so no key is lost and none is acted on here), also those sent together
// with the line's end; a caller found gone is noted, and the next
// CheckSignals ends the process, unless keys typed before the end are still
// waiting to be read. With the input ended and no key left, it notes the
// caller gone and returns at once.
void WaitForCaller(int64_t micros);

// The wait of a write the line has not taken whole: at most `micros`, for
// room on the output when `room` is set, and for a hang-up of either side
// in any case. Keys are not read meanwhile; they wait in the line.
WaitOutcome WaitForWrite(int64_t micros, bool room);

// Puts standard input in keyboard mode (when it is a terminal), once.
void KeyboardModeStartup();
// The same, and starts telnet as QUORVEX_TELNET says, once; KeyPressed does
// it on first use.
void KeyboardStartup();

}  // namespace platform
