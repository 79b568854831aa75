// The DOS keyboard on the simulated machine: input bytes in, key codes out,
// with the ESC wait measured on the virtual clock.
#include "platform/line/keyboard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "platform/line/console.h"
#include "platform/line/terminal.h"
#include "platform/machine/machine.h"
#include "platform/multitasker/multitasker.h"
#include "platform/process/process.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/sim_machine.h"

namespace {

using Keys = std::vector<uint8_t>;

// Gives decimal numbers, since most of the bytes shown in traces would not print: {27, 13} becomes
// "27 13 ".
std::string Show(const Keys& keys) {
  std::string text;
  for (uint8_t k : keys) text += std::to_string(k) + " ";
  return text;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 5, 1, 12));
    // The keyboard's state is shared by the whole process, so keys or a half-read sequence left by
    // one test must not reach the next.
    platform::ResetKeyboard();
  }
  // Puts the real machine back for other tests in the same program.
  void TearDown() override { platform::InstallMachine(platform::PosixMachine()); }

  // Every key the bytes make, once an ESC at the end has had its wait.
  static Keys Decode(const std::string& bytes) {
    // The first pass takes what is ready and the second what only the passing of time settles. A
    // lone ESC gives nothing in the first and 27 in the second.
    platform::SimQueueInput(bytes);
    Keys keys = ReadWaiting();
    platform::SimAdvance(platform::EscapeWaitMicros);
    Keys late = ReadWaiting();
    keys.insert(keys.end(), late.begin(), late.end());
    return keys;
  }
  // Tests before each read, because ReadKey would wait if nothing were there. An extended key
  // takes two rounds, one for the 0 and one for its scan code.
  static Keys ReadWaiting() {
    Keys keys;
    while (platform::KeyPressed()) keys.push_back(platform::ReadKey());
    return keys;
  }
};

// DOS hands out an extended key as two reads: a 0, then the scan code.
Keys Ext(uint8_t scan) { return {0, scan}; }

TEST_F(KeyboardTest, SequencesOfCursorAndFunctionKeysBecomeDosPairs) {
  struct Case {
    const char* Bytes;
    uint8_t Scan;
  };
  // The modifier parameter is 1 plus Shift 1, Alt 2 and Ctrl 4. So 5 is Ctrl, and 7 is Alt with
  // Ctrl, where the Ctrl code is expected. Function keys do have codes of their own with Shift:
  // "\x1b[15;2~" gives 0x58, not the 0x3F of plain F5.
  const Case cases[] = {
      {"\x1b[A", 0x48}, {"\x1b[B", 0x50}, {"\x1b[C", 0x4D}, {"\x1b[D", 0x4B},
      {"\x1bOA", 0x48}, {"\x1bOB", 0x50}, {"\x1bOC", 0x4D}, {"\x1bOD", 0x4B},
      {"\x1b[H", 0x47}, {"\x1b[F", 0x4F}, {"\x1bOH", 0x47}, {"\x1bOF", 0x4F},
      {"\x1b[1~", 0x47}, {"\x1b[2~", 0x52}, {"\x1b[3~", 0x53}, {"\x1b[4~", 0x4F},
      {"\x1b[5~", 0x49}, {"\x1b[6~", 0x51}, {"\x1b[7~", 0x47}, {"\x1b[8~", 0x4F},
      {"\x1bOP", 0x3B}, {"\x1bOQ", 0x3C}, {"\x1bOR", 0x3D}, {"\x1bOS", 0x3E},
      {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C}, {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E},
      {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41}, {"\x1b[19~", 0x42},
      {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44}, {"\x1b[23~", 0x85}, {"\x1b[24~", 0x86},
      {"\x1b[[A", 0x3B}, {"\x1b[[E", 0x3F},
      // Modifiers: Shift keeps the plain code, Ctrl and Alt have their own.
      {"\x1b[1;2D", 0x4B}, {"\x1b[1;5D", 0x73}, {"\x1b[1;5C", 0x74}, {"\x1b[1;3A", 0x98},
      {"\x1b[1;7B", 0x91}, {"\x1bO5D", 0x73}, {"\x1b[15;2~", 0x58}, {"\x1b[24;5~", 0x8A},
      {"\x1b[1;2P", 0x54}, {"\x1b[Z", 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(Keys(c.Bytes, c.Bytes + std::string(c.Bytes).size())));
    EXPECT_EQ(Decode(c.Bytes), Ext(c.Scan));
  }
}

TEST_F(KeyboardTest, UnknownSequencesAreDroppedWhole) {
  // The array below keeps a pointer into this string, so it must outlive the array and stay
  // unchanged.
  const std::string overlong = "\x1b[" + std::string(40, '1') + "A";
  // Near misses of known sequences are among these: 22 is a gap in the function key numbers, 9 is
  // past the known modifiers, and "\x1b[5C" has a single parameter where "\x1b[1;5C" would be
  // Ctrl-Right.
  const char* cases[] = {
      "\x1b[99~",       "\x1b[22~",        "\x1b[?1;2c",  "\x1b[<0;10;5M", "\x1b[1;9A",
      "\x1b[5C",        "\x1b[1;2;3A",     "\x1b[X",      "\x1bOx",        "\x1b[200~",
      "\x1b[[Z",        "\x1b[1;5000A",    "\x1b[ q",     overlong.c_str(),
  };
  for (const char* c : cases) {
    // Skips the ESC, which would upset the terminal the trace is printed on.
    SCOPED_TRACE(c + 1);
    // The "s" shows both limits: no byte of the sequence leaks out as a key, and the byte after it
    // is not swallowed.
    EXPECT_EQ(Decode(std::string(c) + "s"), Keys{'s'});
  }
}

TEST_F(KeyboardTest, CharacterKeysEnterAndControls) {
  struct Case {
    // A std::string and not a char pointer, because two cases contain a zero byte and need an
    // explicit length.
    std::string Bytes;
    Keys Expected;
  };
  // DEL and Backspace both become 8, and bytes above 0x7F pass unchanged. Ctrl-@ becomes the pair
  // 0, 3, since a bare 0 announces a scan code. In the last case the second ESC breaks off the
  // first sequence and starts a new one.
  const Case cases[] = {
      {"aZ 9", {'a', 'Z', ' ', '9'}},
      {"\r", {13}},
      {"\n", {13}},            // a pipe's or a mapping terminal's Enter
      {"\r\n", {13}},          // one Enter
      {"\r\n\r\n", {13, 13}},
      {"\n\n", {13, 13}},
      {"\r\r", {13, 13}},
      {std::string("\r\0", 2), {13}},      // a network terminal's Enter
      {std::string("\0", 1), {0, 0x03}},   // Ctrl-@
      {"\x7f\b", {8, 8}},
      {"\t\x01", {9, 1}},
      {"\xc3\xa9", {0xC3, 0xA9}},
      // A control breaks a sequence off and counts as a key.
      {"\x1b[1\r", {13}},
      {"\x1b[\x1b[D", {0, 0x4B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(Keys(c.Bytes.begin(), c.Bytes.end())));
    // The case "\r" is followed by the case "\n"; without a reset the two could be taken for the
    // halves of one Enter.
    platform::ResetKeyboard();
    EXPECT_EQ(Decode(c.Bytes), c.Expected);
  }
}

TEST_F(KeyboardTest, EscapeFollowedByAnotherKeyIsTheEscapeKeyAtOnce) {
  // In the last case the second ESC proves the first to be a key, then opens the sequence for Up:
  // 27, then 0 and 0x48.
  const struct {
    const char* Bytes;
    Keys Expected;
  } cases[] = {
      {"\x1bx", {27, 'x'}},
      {"\x1b\r", {27, 13}},
      {"\x1b\x1b[A", {27, 0, 0x48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes + 1);
    platform::SimQueueInput(c.Bytes);
    // No wait needed: the byte after the ESC decides.
    EXPECT_EQ(ReadWaiting(), c.Expected);
  }
}

TEST_F(KeyboardTest, ALoneEscapeIsTheEscapeKeyAfterTheWait) {
  platform::SimQueueInput("\x1b");
  // This test takes the ESC in but must not report it yet, as a sequence could still follow.
  EXPECT_FALSE(platform::KeyPressed());
  // Stops 10 ms short of the limit. The next step lands exactly on it, which must already count as
  // waited out.
  platform::SimAdvance(platform::EscapeWaitMicros - 10000);
  EXPECT_FALSE(platform::KeyPressed());
  platform::SimAdvance(10000);
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 27);
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(KeyboardTest, ASequenceMayArriveInPiecesWithinTheWaitOfEachByte) {
  // Each piece comes just inside the wait after the one before.
  const int64_t gap = platform::EscapeWaitMicros - 1000;
  // Nearly five full waits pass in total, so the sequence survives only if the wait starts anew
  // with each byte. Joined up, the pieces and the final "D" are Ctrl-Left, 0x73.
  for (const char* piece : {"\x1b", "[", "1", ";", "5"}) {
    platform::SimQueueInput(piece);
    EXPECT_FALSE(platform::KeyPressed()) << piece;
    platform::SimAdvance(gap);
  }
  platform::SimQueueInput("D");
  EXPECT_EQ(ReadWaiting(), Ext(0x73));
  EXPECT_EQ(platform::Sim().Input.size(), 0u);
}

TEST_F(KeyboardTest, ASequenceCutOffLongerThanTheWaitIsDropped) {
  platform::SimQueueInput("\x1b[1");
  EXPECT_FALSE(platform::KeyPressed());
  platform::SimAdvance(platform::EscapeWaitMicros);
  // Unlike a lone ESC, a sequence that has begun leaves no key behind when it times out, not even
  // 27.
  EXPECT_FALSE(platform::KeyPressed());
  // What comes later is a key of its own.
  platform::SimQueueInput("~\r");
  // In time, the "~" would have completed "\x1b[1~", the Home key. The parentheses keep the macro
  // from splitting its arguments at the comma in the braces.
  EXPECT_EQ(ReadWaiting(), (Keys{'~', 13}));
}

TEST_F(KeyboardTest, TheScanCodeWaitsForTheNextRead) {
  platform::SimQueueInput("\x1b[Dk");
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 0);
  // Between the two halves KeyPressed must stay true, or a caller that tests before each read
  // would lose the scan code.
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 0x4B);
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'k');
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(KeyboardTest, ReadKeyAfterATrueTestDoesNotWait) {
  platform::SimQueueInput("q\x1b[B");
  // Three reads for two keys: 'q', then 0 and 0x50 for Down.
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(platform::KeyPressed());
    platform::ReadKey();
  }
  EXPECT_EQ(platform::Sim().Sleeps, 0);
}

std::string LateKeys;
int SleepsBeforeKeys = 0;

void TypeLate(int64_t) {
  // The hook runs before the sleep is counted, hence the + 1. With SleepsBeforeKeys at 5, the keys
  // are queued when Sleeps is 4, during the fifth sleep.
  if (platform::Sim().Sleeps + 1 == SleepsBeforeKeys) platform::SimQueueInput(LateKeys);
}

TEST_F(KeyboardTest, ReadKeyWithNothingWaitingWaitsForTheNextKey) {
  LateKeys = "\x1bOB";
  SleepsBeforeKeys = 5;
  platform::Sim().OnSleep = TypeLate;
  EXPECT_EQ(platform::ReadKey(), 0);
  EXPECT_EQ(platform::ReadKey(), 0x50);
  // Still five after both reads: the scan code was already there, so the second read did not
  // sleep.
  EXPECT_EQ(platform::Sim().Sleeps, 5);
  platform::Sim().OnSleep = nullptr;
}

TEST_F(KeyboardTest, ReadKeyOnALoneEscapeWaitsOutTheEscapeWait) {
  platform::SimQueueInput("\x1b");
  int64_t start = platform::Sim().Now;
  EXPECT_EQ(platform::ReadKey(), 27);
  EXPECT_GE(platform::Sim().Now - start, platform::EscapeWaitMicros);
  // ReadKey waits in sleeps and may overshoot the limit a little; two slices are allowed for that.
  EXPECT_LT(platform::Sim().Now - start, platform::EscapeWaitMicros + 2 * platform::ReleaseSliceMicros);
}

TEST_F(KeyboardTest, ALoneEscapeIsNotHeldWhenTheClockGoesBack) {
  platform::SimQueueInput("\x1b");
  EXPECT_FALSE(platform::KeyPressed());
  // The ESC now seems to have come an hour in the future. Waiting for the clock to catch up would
  // hold the key that long, so it is expected at once.
  platform::SimSetTime(platform::Sim().Now - 3600LL * 1000000);  // summer time ends
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 27);
}

TEST_F(KeyboardTest, EndlessBytesThatMakeNoKeyDoNotHoldTheTest) {
  std::string junk;
  // That is 2000 times 5 bytes, or 10,000 bytes without a key. KeyPressed must give up and return
  // false part of the way through, yet reach the "x" within ten calls.
  for (int n = 0; n < 2000; ++n) junk += "\x1b[99~";
  platform::SimQueueInput(junk + "x");
  int tests = 0;
  while (!platform::KeyPressed()) ASSERT_LT(++tests, 10);
  EXPECT_GT(tests, 0);
  EXPECT_EQ(platform::ReadKey(), 'x');
}

// End of input: every key typed before it is still read, and acted on (a key
// test that finds nothing does not end the run: the last key's action may
// still be drawing); the process ends with 255 at the next wait, at once.
TEST_F(KeyboardTest, EndOfInputEndsTheProcessAfterTheKeysTypedBeforeIt) {
  struct Case {
    std::string Bytes;
    std::string Read;  // the keys the child read before it ended
  };
  const Case cases[] = {
      {"", ""},
      {"ab", "97 98 "},
      {"\x1b[C\r", "0 77 13 "},
      {"\x1b", "27 "},   // nothing can follow: the ESC key at once
      {"\x1b[1;", ""},   // a cut-off sequence is dropped
  };
  for (bool waitingRead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Show(Keys(c.Bytes.begin(), c.Bytes.end())) + (waitingRead ? "ReadKey" : "KeyPressed"));
      testsupport::ChildResult child = testsupport::RunInChild([&] {
        platform::SetTerminalSink(nullptr);
        platform::ConsoleStartup();
        platform::SimQueueInput(c.Bytes);
        platform::Sim().InputEnded = true;
        for (int n = 0; n < 10; ++n) {
          if (!waitingRead && !platform::KeyPressed()) break;
          testsupport::ReportFromChild(std::to_string(platform::ReadKey()) + " ");
        }
        platform::WriteText("");
        testsupport::ReportFromChild("|");
        int64_t before = platform::Sim().Now;
        platform::WaitForCaller(60'000'000);
        platform::CheckSignals();
        testsupport::ReportFromChild("still running after " +
                                     std::to_string(platform::Sim().Now - before));
      });
      EXPECT_EQ(child.ExitCode, 255);
      EXPECT_EQ(child.Report, waitingRead ? c.Read : c.Read + "|");
      EXPECT_EQ(child.Output, "");
    }
  }
}

TEST_F(KeyboardTest, WaitingInputIsReadInOneCallAndDecodedAtOnce) {
  // The first seven bytes make six keys worth seven reads, because Left takes two and its sequence
  // three bytes. Together with the 3000 'z' that is 3007 bytes, more than one read takes.
  platform::SimQueueInput("ab\x1b[Dc\r" + std::string(3000, 'z'));
  ASSERT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::Sim().Reads, 1);
  Keys keys;
  for (int n = 0; n < 7; ++n) keys.push_back(platform::ReadKey());
  EXPECT_EQ(keys, (Keys{'a', 'b', 0, 0x4B, 'c', 13, 'z'}));
  // A read takes no more than the queue can decode; the rest waits for the next.
  EXPECT_FALSE(platform::Sim().Input.empty());
  // Seven keys later the count is unchanged: they came from the decoded queue, not from another
  // read.
  EXPECT_EQ(platform::Sim().Reads, 1);
}

// A wait on the caller's line, in a child (a caller found gone stays gone):
// how long it took, whether a key is waiting, and whether the caller is gone.
TEST_F(KeyboardTest, AWaitEndsForAKeyAHangUpOrASettlingEscapeAndKeepsWhatWasTyped) {
  using platform::Sim;
  struct Case {
    const char* Name;
    void (*Arrange)(int64_t now);
    int64_t TookMicros;
    bool KeyWaiting, Gone;
  };
  // The times are those at which the wait should end; 60 seconds is the full wait. The three
  // telnet bytes end it although they make no key.
  const Case cases[] = {
      {"nothing comes", [](int64_t) {}, 60'000'000, false, false},
      {"a key comes", [](int64_t now) { platform::SimQueueInputAt(now + 2'000'000, "x"); },
       2'000'000, true, false},
      {"telnet bytes alone make no key",
       [](int64_t now) { platform::SimQueueInputAt(now + 2'000'000, "\xff\xfb\x18"); },
       2'000'000, false, false},
      {"the line hangs up", [](int64_t now) { platform::SimHangUpAt(now + 300'000); }, 300'000,
       false, true},
      {"the input ends", [](int64_t now) { Sim().InputEndsAt = now + 300'000; }, 300'000, false,
       true},
      {"the output is gone", [](int64_t now) { Sim().OutputGoneAt = now + 300'000; }, 300'000,
       false, true},
      {"a lone ESC settles",
       [](int64_t) {
         platform::SimQueueInput("\x1b");
         // Has the ESC read before the wait starts, so that what ends the wait is the ESC settling
         // and not the arrival of a byte.
         platform::KeyPressed();
       },
       platform::EscapeWaitMicros, true, false},
      {"keys typed before the end are kept",
       [](int64_t) {
         platform::SimQueueInput("ab");
         // The caller does not count as gone while typed keys are still waiting, and the wait
         // returns at once.
         Sim().InputEnded = true;
       },
       0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      int64_t start = Sim().Now;
      c.Arrange(start);
      int64_t before = Sim().Now;
      platform::WaitForCaller(60'000'000);
      int64_t took = Sim().Now - before;
      // KeysWaiting is asked here because KeyPressed would end the process with 255 once the input
      // has ended and no key is left.
      testsupport::ReportFromChild(std::to_string(took) + " " + (platform::KeysWaiting() ? "key" : "-") +
                                   " " + (platform::CallerGone() ? "gone" : "-"));
    });
    EXPECT_EQ(child.ExitCode, 0);
    std::istringstream report(child.Report);
    // Stays -1 if the child reported nothing, which fails even the case that expects 0.
    int64_t took = -1;
    std::string key, gone;
    report >> took >> key >> gone;
    EXPECT_GE(took, c.TookMicros);
    // One millisecond of slack is allowed above the expected time.
    EXPECT_LT(took, c.TookMicros + 1000);
    EXPECT_EQ(key == "key", c.KeyWaiting) << child.Report;
    EXPECT_EQ(gone == "gone", c.Gone) << child.Report;
  }
}

TEST_F(KeyboardTest, AFullKeyQueueDoesNotMakeAWaitSpin) {
  platform::SimQueueInput(std::string(10000, 'a'));
  // Input stays waiting once the queue is full. A wait that returned at once for it would turn a
  // caller's loop into a busy one, so at least 5 of the 20 slices must really be slept.
  for (int n = 0; n < 20; ++n) platform::WaitForCaller(platform::ReleaseSliceMicros);
  // The first waits each read what the queue had room for; then they slept.
  EXPECT_GE(platform::Sim().Slept, 5 * platform::ReleaseSliceMicros);
  EXPECT_FALSE(platform::Sim().Input.empty());
  int keys = 0;
  // Reading keys makes room for the rest of the input. The limit of 20000 stops the loop should
  // keys be repeated without end.
  while (platform::KeyPressed() && keys < 20000) {
    platform::ReadKey();
    ++keys;
  }
  EXPECT_EQ(keys, 10000) << "nothing was lost";
}

TEST_F(KeyboardTest, CtrlBreakIsActedOnOnceNoKeyIsWaiting) {
  testsupport::ChildResult child = testsupport::RunInChild([] {
    platform::SetTerminalSink(nullptr);
    platform::ConsoleStartup();
    platform::InstallProcessHandlers();
    platform::SimQueueInput("a");
    // raise returns after the handler has run, so the break is already pending when the loop
    // starts. The "a" must still be read first; the next KeyPressed finds no key, prints ^C and
    // ends the process.
    std::raise(SIGINT);
    while (platform::KeyPressed()) testsupport::ReportFromChild(std::to_string(platform::ReadKey()));
    testsupport::ReportFromChild(" still running");
  });
  EXPECT_EQ(child.ExitCode, 255);
  EXPECT_EQ(child.Report, "97");
  EXPECT_EQ(child.Output, "^C\n");
}

TEST_F(KeyboardTest, BytesLeftAtAFullQueueWhenTheInputEndsAreAllRead) {
  testsupport::ChildResult child = testsupport::RunInChild([] {
    platform::SetTerminalSink(nullptr);
    platform::ConsoleStartup();
    platform::SimQueueInput(std::string(5000, 'x') + "S");
    platform::Sim().InputEnded = true;
    for (int n = 0; n < 20; ++n) platform::WaitForCaller(platform::ReleaseSliceMicros);
    int keys = 0;
    uint8_t last = 0;
    while (platform::KeyPressed()) last = platform::ReadKey(), ++keys;
    testsupport::ReportFromChild(std::to_string(keys) + " " + char(last));
    platform::WaitForCaller(platform::ReleaseSliceMicros);
    platform::CheckSignals();
    testsupport::ReportFromChild(" still running");
  });
  EXPECT_EQ(child.ExitCode, 255);
  EXPECT_EQ(child.Report, "5001 S");
}

// The real machine on a real line whose writer sent its bytes and closed: a
// pipe (POLLHUP) or a TCP connection (data, then FIN: POLLRDHUP). Every byte
// sent before the end is read and decoded before the end ends the run, also
// those the full key queue (4,094 codes) leaves in the line; waits at a full
// queue sleep meanwhile instead of waking for the end again and again.
TEST(KeyboardOnALine, KeysSentTogetherWithTheEndOfTheLineAreReadBeforeIt) {
  struct Case {
    const char* Name;
    bool Tcp;
    std::string Bytes;
  };
  const Case cases[] = {
      {"pipe", false, "ab"},
      {"TCP", true, "ab"},
      {"pipe at a full queue", false, std::string(5000, 'x') + "S"},
      {"TCP at a full queue", true, std::string(5000, 'x') + "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int program = -1, caller = -1;
    if (c.Tcp) {
      int listener = ::socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener, 1), 0);
      ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
      caller = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      program = ::accept(listener, nullptr, nullptr);
      ::close(listener);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      program = fds[0], caller = fds[1];
    }
    ASSERT_EQ(::write(caller, c.Bytes.data(), c.Bytes.size()), ssize_t(c.Bytes.size()));
    ::close(caller);  // a pipe's writer gone; on TCP the FIN after the data
    const bool full = c.Bytes.size() > 4096;
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      ::dup2(program, STDIN_FILENO);
      ::setenv("QUORVEX_TELNET", "off", 1);
      platform::SetTerminalSink(nullptr);
      platform::ConsoleStartup();
      auto start = std::chrono::steady_clock::now();
      // The first dozen fill the queue, each read taking what the queue can decode.
      for (int n = 0; n < (full ? 40 : 1); ++n) platform::WaitForCaller(platform::ReleaseSliceMicros);
      auto waited = std::chrono::steady_clock::now() - start;
      if (full && waited < std::chrono::milliseconds(150)) testsupport::ReportFromChild("spun ");
      std::string keys;
      while (platform::KeyPressed()) keys += char(platform::ReadKey());
      testsupport::ReportFromChild(keys.size() > 4 ? std::to_string(keys.size()) + keys.back() : keys);
      platform::WaitForCaller(1'000'000);
      platform::CheckSignals();
      testsupport::ReportFromChild(" still running");
    });
    ::close(program);
    EXPECT_EQ(child.ExitCode, 255);
    EXPECT_EQ(child.Report, full ? "5001S" : c.Bytes);
  }
}

}  // namespace
