#include "platform/line/keyboard.h"

#include "platform/line/posix/keyboard_posix.h"
#include "platform/line/telnet.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/testing.h"

namespace platform {
namespace {

// Room for the parameters of any sequence a keyboard sends; a longer one is
// read to its end and dropped.
constexpr int SequenceRoom = 16;
// Decoded key codes; far more than anyone types ahead.
constexpr int QueueRoom = 4096;
// Bytes one read takes at most: a burst of typing, a pasted line, a
// client's whole telnet opening.
constexpr int ReadRoom = 2048;

struct KeyboardState {
  uint8_t Queue[QueueRoom] = {};
  int Head = 0, Count = 0;
  bool ModeSet = false;
  bool TelnetStarted = false;
  // The line has hung up while the queue had no room: bytes sent before the
  // end may still wait there, so it is read once there is room again.
  bool LineHungUp = false;
  bool InputEnded = false;
  // Ctrl-Break was decoded: what follows it is not read.
  bool BreakSeen = false;
  bool AfterCr = false;
  // An ESC has been read and its sequence is not complete yet: the
  // introducer ('[' or 'O') and parameter bytes read so far.
  bool InSequence = false;
  uint8_t Sequence[SequenceRoom] = {};
  int SequenceLength = 0;
  bool Overlong = false;
  int64_t LastByteAt = 0;  // machine clock at the sequence's latest byte
  int64_t ReadAt = 0;      // machine clock at the read being decoded
};

KeyboardState Keys;

void NothingBeforeKeyWait() {}
BeforeKeyWait BeforeWait = NothingBeforeKeyWait;

void Push(uint8_t key) {
  if (Keys.Count == QueueRoom) return;
  Keys.Queue[(Keys.Head + Keys.Count) % QueueRoom] = key;
  ++Keys.Count;
}

void PushExtended(uint8_t scan) {
  Push(0);
  Push(scan);
}

uint8_t Pop() {
  uint8_t key = Keys.Queue[Keys.Head];
  Keys.Head = (Keys.Head + 1) % QueueRoom;
  --Keys.Count;
  return key;
}

// The DOS codes of one extended key with no modifier, Shift, Ctrl and Alt
// (0: DOS has no code for it, the key is dropped).
struct ExtendedCodes {
  uint8_t Plain, Shift, Ctrl, Alt;
};

constexpr ExtendedCodes HomeCodes{0x47, 0x47, 0x77, 0x97};
constexpr ExtendedCodes UpCodes{0x48, 0x48, 0x8D, 0x98};
constexpr ExtendedCodes PageUpCodes{0x49, 0x49, 0x84, 0x99};
constexpr ExtendedCodes LeftCodes{0x4B, 0x4B, 0x73, 0x9B};
constexpr ExtendedCodes RightCodes{0x4D, 0x4D, 0x74, 0x9D};
constexpr ExtendedCodes EndCodes{0x4F, 0x4F, 0x75, 0x9F};
constexpr ExtendedCodes DownCodes{0x50, 0x50, 0x91, 0xA0};
constexpr ExtendedCodes PageDownCodes{0x51, 0x51, 0x76, 0xA1};
constexpr ExtendedCodes InsertCodes{0x52, 0x52, 0x92, 0xA2};
constexpr ExtendedCodes DeleteCodes{0x53, 0x53, 0x93, 0xA3};
constexpr ExtendedCodes NoCodes{0, 0, 0, 0};

constexpr ExtendedCodes FunctionKey(int n) {
  if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
  if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
  return {uint8_t(0x3B + n - 1), uint8_t(0x54 + n - 1), uint8_t(0x5E + n - 1), uint8_t(0x68 + n - 1)};
}

// Final byte of ESC [ or ESC O: the cursor keys and F1 to F4.
ExtendedCodes ByFinal(uint8_t final) {
  switch (final) {
    case 'A': return UpCodes;
    case 'B': return DownCodes;
    case 'C': return RightCodes;
    case 'D': return LeftCodes;
    case 'H': return HomeCodes;
    case 'F': return EndCodes;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return NoCodes;
  }
}

// The number of ESC [ n ~.
ExtendedCodes ByNumber(int n) {
  switch (n) {
    case 1: case 7: return HomeCodes;
    case 2: return InsertCodes;
    case 3: return DeleteCodes;
    case 4: case 8: return EndCodes;
    case 5: return PageUpCodes;
    case 6: return PageDownCodes;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: case 24: return FunctionKey(n - 12);
    default: return NoCodes;
  }
}

// Modifier parameter 1 + (Shift 1, Alt 2, Ctrl 4); Ctrl wins over Alt over
// Shift, as DOS reports one of them. Meta and unknown values drop the key.
uint8_t WithModifier(const ExtendedCodes& codes, int modifier) {
  if (modifier < 1 || modifier > 8) return 0;
  int bits = modifier - 1;
  if (bits & 4) return codes.Ctrl;
  if (bits & 2) return codes.Alt;
  if (bits & 1) return codes.Shift;
  return codes.Plain;
}

void EndSequence() {
  Keys.InSequence = false;
  Keys.SequenceLength = 0;
  Keys.Overlong = false;
}

// A complete sequence: ESC, introducer, parameters, final byte. Anything
// that is not a key DOS knows is dropped whole.
void DecodeSequence(uint8_t final) {
  const uint8_t intro = Keys.Sequence[0];
  if (Keys.Overlong) return;
  // Up to two numeric parameters; any other parameter byte is not a key.
  int params[2] = {-1, -1};
  int count = 0;
  for (int i = 1; i < Keys.SequenceLength; ++i) {
    uint8_t b = Keys.Sequence[i];
    if (b == ';') {
      if (++count > 1) return;
    } else if (b >= '0' && b <= '9') {
      int& p = params[count];
      p = (p < 0 ? 0 : p) * 10 + (b - '0');
      if (p > 999) return;
    } else {
      return;
    }
  }
  ExtendedCodes codes = NoCodes;
  int modifier = 1;
  if (intro == '[' && final == '~') {
    codes = ByNumber(params[0]);
    if (params[1] >= 0) modifier = params[1];
  } else if (intro == '[' && final == 'Z' && count == 0 && params[0] < 0) {
    PushExtended(0x0F);  // Shift-Tab
    return;
  } else {
    codes = ByFinal(final);
    if (count == 1) {
      // ESC [ 1 ; m C
      if (params[0] > 1) return;
      modifier = params[1];
    } else if (params[0] >= 0) {
      // ESC O m C of older terminals; ESC [ n C is not a key
      if (intro != 'O') return;
      modifier = params[0];
    }
  }
  uint8_t scan = WithModifier(codes, modifier);
  if (scan != 0) PushExtended(scan);
}

void FeedPlain(uint8_t byte) {
  const bool afterCr = Keys.AfterCr;
  Keys.AfterCr = false;
  switch (byte) {
    case 27:
      Keys.InSequence = true;
      Keys.SequenceLength = 0;
      Keys.Overlong = false;
      Keys.LastByteAt = Keys.ReadAt;
      return;
    case 13:
      Push(EnterKey);
      Keys.AfterCr = true;
      return;
    case 10:
      // A lone LF is the Enter key of a pipe or a terminal that maps CR;
      // CR LF is one Enter.
      if (!afterCr) Push(EnterKey);
      return;
    case 0:
      // CR NUL is a network terminal's Enter; a lone NUL is Ctrl-@ (0, 03h).
      if (!afterCr) PushExtended(0x03);
      return;
    case 3:
      // Ctrl-C is Ctrl-Break on every line; keys after it are never read.
      Keys.BreakSeen = true;
      RequestBreak(BreakSource::CallerKey);
      return;
    case 127:
      Push(8);  // the Backspace key of most terminals
      return;
    default:
      Push(byte);
  }
}

void FeedSequence(uint8_t byte) {
  Keys.LastByteAt = Keys.ReadAt;
  if (Keys.SequenceLength == 0) {
    if (byte == '[' || byte == 'O') {
      Keys.Sequence[Keys.SequenceLength++] = byte;
      return;
    }
    // ESC and another key: the ESC key, then that key.
    EndSequence();
    Push(EscapeKey);
    FeedPlain(byte);
    return;
  }
  if (Keys.SequenceLength == 1 && Keys.Sequence[0] == '[' && byte == '[') {
    Keys.Sequence[Keys.SequenceLength++] = byte;  // ESC [ [ A to E: F1 to F5 of a Linux console
    return;
  }
  if (Keys.SequenceLength == 2 && Keys.Sequence[1] == '[') {
    EndSequence();
    if (byte >= 'A' && byte <= 'E') PushExtended(FunctionKey(byte - 'A' + 1).Plain);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    if (Keys.SequenceLength < SequenceRoom)
      Keys.Sequence[Keys.SequenceLength++] = byte;
    else
      Keys.Overlong = true;
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    DecodeSequence(byte);
    EndSequence();
    return;
  }
  // A control or a byte above 126 breaks the sequence off; the byte is a key
  // of its own (a broken sequence must not swallow the Enter after it).
  EndSequence();
  FeedPlain(byte);
}

// No byte follows: a lone ESC is the ESC key once the wait is over; a
// sequence cut off for that long is dropped.
void SettleSequence(bool inputEnded) {
  if (!Keys.InSequence) return;
  // Measured on the wall clock: a clock set back (or the end of summer time)
  // counts as the pause being over, so a lone ESC never waits for an hour.
  int64_t quiet = CurrentMachine().LocalMicros() - Keys.LastByteAt;
  if (!inputEnded && quiet >= 0 && quiet < EscapeWaitMicros) return;
  if (Keys.SequenceLength == 0) Push(EscapeKey);
  EndSequence();
}

void FeedKeyByte(uint8_t byte) {
  if (Keys.InSequence)
    FeedSequence(byte);
  else
    FeedPlain(byte);
}

// Telnet's layer comes first: its commands come out of the byte stream
// wherever they stand, also inside an escape sequence or between CR and LF.
void FeedByte(uint8_t byte) {
  switch (TakeTelnetByte(byte)) {
    case TelnetTaken::Data: FeedKeyByte(byte); return;
    case TelnetTaken::Interrupt:
      Keys.BreakSeen = true;
      RequestBreak(BreakSource::TelnetInterrupt);
      return;
    case TelnetTaken::Command: return;
  }
}

// A byte makes at most two codes, and an ESC one more when it settles: a
// read takes no more than the queue has room to decode.
int ReadableBytes() { return (QueueRoom - Keys.Count - 1) / 2; }

constexpr int NoRoom = -1;

// Nothing more is read from the input: its end has been seen, or a
// Ctrl-Break, after which no key is read.
bool InputOver() { return Keys.InputEnded || Keys.BreakSeen; }

// One read of what the input holds, decoded into keys at once: the bytes
// read, or NoRoom.
int ReadOnce() {
  if (InputOver()) return 0;
  int room = ReadableBytes();
  if (room <= 0) return NoRoom;
  uint8_t bytes[ReadRoom];
  Machine& machine = CurrentMachine();
  InputRead got = machine.ReadInput(bytes, room < ReadRoom ? room : ReadRoom);
  if (got.Count > 0) {
    Keys.ReadAt = machine.LocalMicros();
    // A sequence whose wait ran out before these bytes came is over.
    SettleSequence(false);
    for (int i = 0; i < got.Count && !Keys.BreakSeen; ++i) FeedByte(bytes[i]);
  }
  if (got.Ended) Keys.InputEnded = true;
  return got.Count;
}

// The line hung up: what it still holds is read, and the read finds the end.
// Bytes sent together with the end are keys like any others.
void TakeHangUp() {
  Keys.LineHungUp = true;
  // Nothing came, though the read did not find the end: the wait's word stands.
  if (ReadOnce() == 0) Keys.InputEnded = true;
}

// The caller is gone once the input has ended and every key typed before the
// end has been read and acted on: only a wait notes it, since the program
// waits only when it has nothing left to do with the keys it has read (the
// Stop chosen with the last key still draws its totals).
void NoteEndOfInput() {
  SettleSequence(Keys.InputEnded);
  if (Keys.InputEnded && Keys.Count == 0) NoteCallerGone(GoneCause::InputEnded);
}

// What the next wait watches on the input: bytes while there is room for
// them, else only the line's end, and nothing once that has been seen.
InputWatch NextWatch() {
  if (InputOver()) return InputWatch::None;
  if (ReadableBytes() > 0) return InputWatch::Bytes;
  return Keys.LineHungUp ? InputWatch::None : InputWatch::HangUp;
}

// Only the real machine's keys come from standard input; a simulated
// machine must not change the modes of the terminal the tests run in.
bool KeysFromStandardInput() { return CurrentMachine().CallerOnStandardInput; }

}  // namespace

void KeyboardModeStartup() {
  if (Keys.ModeSet) return;
  Keys.ModeSet = true;
  if (KeysFromStandardInput()) SaveAndSetKeyboardModes();
}

void KeyboardStartup() {
  KeyboardModeStartup();
  if (Keys.TelnetStarted) return;
  Keys.TelnetStarted = true;
  if (KeysFromStandardInput()) TelnetStartup();
}

void SetBeforeKeyWait(BeforeKeyWait step) { BeforeWait = step; }

bool KeysWaiting() { return Keys.Count > 0; }

bool KeyPressed() {
  KeyboardStartup();
  if (Keys.Count == 0) {
    ReadOnce();
    SettleSequence(Keys.InputEnded);
  }
  if (Keys.Count > 0) return true;
  CheckSignals();
  return false;
}

uint8_t ReadKey() {
  while (!KeyPressed()) {
    BeforeWait();
    WaitForCaller(ReleaseSliceMicros);
  }
  return Pop();
}

void WaitForCaller(int64_t micros) {
  KeyboardStartup();
  // Nothing is left to come: the caller is gone, no need to wait for it.
  if (Keys.InputEnded && Keys.Count == 0) {
    NoteEndOfInput();
    return;
  }
  Machine& machine = CurrentMachine();
  if (Keys.InSequence) {
    int64_t settle = Keys.LastByteAt + EscapeWaitMicros - machine.LocalMicros();
    if (settle < micros) micros = settle > 0 ? settle : 0;
  }
  switch (WaitOnLine(micros, NextWatch(), OutputWatch::HangUp)) {
    case WaitOutcome::InputReady: ReadOnce(); break;
    case WaitOutcome::InputGone: TakeHangUp(); break;
    case WaitOutcome::OutputGone: NoteCallerGone(GoneCause::OutputGone); break;
    case WaitOutcome::Failed: NoteCallerGone(GoneCause::LineFailed); break;
    case WaitOutcome::TimedOut:
    case WaitOutcome::Interrupted:
    case WaitOutcome::OutputRoom: break;
  }
  NoteEndOfInput();
}

WaitOutcome WaitForWrite(int64_t micros, bool room) {
  // An input whose end has been seen already would wake the wait at once, every time.
  InputWatch watch = InputOver() || Keys.LineHungUp ? InputWatch::None : InputWatch::HangUp;
  WaitOutcome outcome = WaitOnLine(micros, watch, room ? OutputWatch::Room : OutputWatch::HangUp);
  if (outcome == WaitOutcome::InputGone) Keys.LineHungUp = Keys.InputEnded = true;
  return outcome;
}

void ResetKeyboard() {
  bool modeSet = Keys.ModeSet, telnetStarted = Keys.TelnetStarted;
  Keys = KeyboardState{};
  ResetTelnetInput();
  Keys.ModeSet = modeSet;
  Keys.TelnetStarted = telnetStarted;
}

}  // namespace platform
