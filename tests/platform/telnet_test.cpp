// Telnet on the caller's line: commands taken out of the input wherever
// they fall between reads, the server side's answers (once each, so that no
// negotiation loops), the window size, and data going out escaped.
#include "platform/line/telnet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/line/keyboard.h"
#include "platform/line/terminal.h"
#include "platform/log/log.h"
#include "platform/machine/machine.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"

namespace {

using Keys = std::vector<uint8_t>;

// Takes ints so that the tables can mix command names and plain numbers. Each is narrowed to one
// byte, 255 becoming FFh, and a 0 is kept as a byte of the string, where a string literal would
// end.
std::string B(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

constexpr int Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
constexpr int Nop = 241, Ga = 249, Ayt = 246;
// The door offers Echo and Sga and asks for Naws when Telnet starts. Status and Tspeed stand for
// options it refuses.
constexpr int Echo = 1, Sga = 3, Status = 5, Naws = 31, Tspeed = 32;

// Filled by the callback given to StartTelnet. It is shared by the whole process, so a test clears
// it before each stretch it wants to compare.
std::string Replies;
void CaptureReplies(const uint8_t* bytes, size_t size) {
  Replies.append(reinterpret_cast<const char*>(bytes), size);
}

// Machine, keyboard and Telnet state are process-wide, so each test starts with simulated input, a
// reset keyboard and Telnet off. Tests that want answers start Telnet themselves.
struct TelnetTest : ::testing::Test {
  void SetUp() override {
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 5, 1, 12));
    platform::ResetKeyboard();
    platform::StopTelnet();
    Replies.clear();
  }
  void TearDown() override {
    platform::StopTelnet();
    platform::InstallMachine(platform::PosixMachine());
  }
  // Each piece is one read of the line; the keys it made are read before the next.
  static Keys Decode(const std::vector<std::string>& pieces) {
    Keys keys;
    for (const std::string& piece : pieces) {
      platform::SimQueueInput(piece);
      while (platform::KeyPressed()) keys.push_back(platform::ReadKey());
      // Bytes left over would join the next piece, and the split the case describes would no
      // longer be the one tested.
      EXPECT_TRUE(platform::Sim().Input.empty()) << "one read took the piece";
    }
    return keys;
  }
};

// Telnet stays off here: commands are taken out of the input even when nobody negotiates.
TEST_F(TelnetTest, CommandsAreTakenOutOfTheInputWhereverTheReadsSplitThem) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    Keys Expected;
  };
  // 115 x 83: "s" and "S" among the bytes. (A size below 80 x 25 would be
  // logged, once per process: the log test below wants that warning.)
  const std::string naws = B({Iac, Sb, Naws, 0, 115, 0, 83, Iac, Se});
  // An extended key arrives as two values, 0 and then its code, so ESC [ C gives 0, 4Dh. The
  // window size is 9 bytes: cut at 4 and 8, the second read ends in IAC and the third begins with
  // SE. The trailing "x" shows that decoding is back to plain data after the command.
  const Case cases[] = {
      {"IAC IAC is the data byte FFh", {"a" + B({Iac, Iac}) + "b"}, {'a', 0xFF, 'b'}},
      {"IAC IAC split", {"a" + B({Iac}), B({Iac}) + "b"}, {'a', 0xFF, 'b'}},
      {"a request", {B({Iac, Will, Tspeed}) + "x"}, {'x'}},
      {"a request split after IAC", {B({Iac}), B({Will, Tspeed}) + "x"}, {'x'}},
      {"a request split before its option", {B({Iac, Do}), B({Echo}) + "x"}, {'x'}},
      {"the window size whole", {naws + "x"}, {'x'}},
      {"the window size in three reads",
       {naws.substr(0, 4), naws.substr(4, 4), naws.substr(8) + "x"}, {'x'}},
      {"IAC IAC inside a subnegotiation", {B({Iac, Sb, Naws, 0, Iac, Iac, 0, 25, Iac, Se}) + "x"}, {'x'}},
      {"a subnegotiation split inside IAC IAC", {B({Iac, Sb, Naws, 0, Iac}), B({Iac, 0, 25, Iac}), B({Se}) + "x"}, {'x'}},
      {"a subnegotiation broken off by a request",
       {B({Iac, Sb, Naws, 0, 80, Iac, Will, Sga}) + "x"}, {'x'}},
      {"an overlong subnegotiation", {B({Iac, Sb, 24}) + std::string(40, 'S'), B({Iac, Se}) + "x"}, {'x'}},
      {"other commands", {B({Iac, Nop}) + "a" + B({Iac, Ga, Iac, Ayt}) + "b"}, {'a', 'b'}},
      {"inside an escape sequence", {"\x1b[" + B({Iac, Will, Echo}) + "C"}, {0, 0x4D}},
      {"an escape sequence split around a command", {"\x1b", B({Iac, Nop}) + "[", "D"}, {0, 0x4B}},
      {"CR NUL across reads", {"\r", std::string(1, '\0')}, {13}},
      {"CR LF across reads", {"\r", "\n"}, {13}},
      {"CR, a command, NUL", {"\r" + B({Iac, Nop}), std::string(1, '\0') + "s"}, {13, 's'}},
      {"CR then a window size then LF", {"\r", naws, "\n"}, {13}},
      {"a lone NUL is still Ctrl-@", {"a", std::string(1, '\0')}, {'a', 0, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::ResetKeyboard();
    EXPECT_EQ(Decode(c.Pieces), c.Expected);
  }
}

// An answer is due only when a request changes an option's state or has to be refused for the
// first time.
TEST_F(TelnetTest, TheServerSideAnswersEachRequestOnceAndNeverLoops) {
  struct Case {
    const char* Name;
    std::string Client;   // what the client sends after the door's offers
    std::string Answers;  // what the door sends back
  };
  // Traced for Echo: DO agrees to the door's own offer and gets nothing, DONT switches it off and
  // gets WONT, and the second DO and DONT get nothing more, so one answer is expected for four
  // requests.
  const Case cases[] = {
      {"offers agreed", B({Iac, Do, Echo, Iac, Do, Sga}), ""},
      {"window size asked for: the client's agreement needs no answer",
       B({Iac, Will, Naws, Iac, Will, Naws}), ""},
      {"window size refused", B({Iac, Wont, Naws, Iac, Will, Naws}), ""},
      {"a client's offer refused once", B({Iac, Will, Tspeed, Iac, Will, Tspeed, Iac, Wont, Tspeed}),
       B({Iac, Dont, Tspeed})},
      {"a request refused once", B({Iac, Do, Status, Iac, Do, Status}), B({Iac, Wont, Status})},
      {"refusals of the door's offers need no answer", B({Iac, Dont, Echo, Iac, Dont, Sga}), ""},
      {"switching off what is on is agreed to once",
       B({Iac, Do, Echo, Iac, Dont, Echo, Iac, Do, Echo, Iac, Dont, Echo}), B({Iac, Wont, Echo})},
      {"window size withdrawn", B({Iac, Will, Naws, Iac, Wont, Naws, Iac, Will, Naws}),
       B({Iac, Dont, Naws})},
      {"a withdrawal of what was never on", B({Iac, Wont, Tspeed, Iac, Dont, Status}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::ResetKeyboard();
    Replies.clear();
    // Starting sends the three opening requests through the callback at once, and does so again
    // for every case. They are checked and then cleared, so that what follows holds only answers
    // to the client.
    platform::StartTelnet(CaptureReplies);
    EXPECT_EQ(Replies, B({Iac, Will, Echo, Iac, Will, Sga, Iac, Do, Naws}));
    Replies.clear();
    EXPECT_EQ(Decode({c.Client + "x"}), Keys{'x'});
    EXPECT_EQ(Replies, c.Answers);
  }
  // Off a TCP line requests are taken out but never answered.
  platform::StopTelnet();
  Replies.clear();
  // With Telnet on, DO Status would draw a WONT, so the empty reply shows that answering is off.
  EXPECT_EQ(Decode({B({Iac, Will, Naws, Iac, Do, Status}) + "x"}), Keys{'x'});
  EXPECT_EQ(Replies, "");
  EXPECT_FALSE(platform::TelnetActive());
}

TEST_F(TelnetTest, AWindowSizeReportReachesTheLogWhenTheTerminalIsTooSmall) {
  std::string dir = testsupport::MakeTempDir();
  struct Case {
    std::string Report;
    bool Warned;
  };
  // Each dimension is two bytes, high byte first: 1, 44 is 1 * 256 + 44 = 300, and the doubled IAC
  // counts as one byte of 255. The last report has three bytes instead of four; its width of 60
  // would be too small if it were accepted.
  const Case cases[] = {
      {B({Iac, Sb, Naws, 0, 83, 0, 13, Iac, Se}), true},
      {B({Iac, Sb, Naws, 0, 80, 0, 25, Iac, Se}), false},
      {B({Iac, Sb, Naws, 1, 44, 0, Iac, Iac, Iac, Se}), false},  // 300 x 255
      {B({Iac, Sb, Naws, 0, 60, 0, Iac, Se}), false},            // cut short: no size
  };
  for (const Case& c : cases) {
    std::string log = dir + "/log";
    // A warning left by the case before would otherwise be found again.
    std::remove(log.c_str());
    // A fresh child for each case, since the warning is given once per process; the log's
    // environment variable also stays out of the test process.
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      ::setenv("QUORVEX_LOG", log.c_str(), 1);
      platform::LogStartup();
      Decode({c.Report});
    });
    EXPECT_EQ(child.ExitCode, 0);
    const std::string text = testsupport::ReadText(log);
    EXPECT_EQ(text.find("83 x 13") != std::string::npos, c.Warned) << text;
    // Stricter than the search above: without a warning the log must hold nothing at all.
    EXPECT_EQ(text.empty(), !c.Warned) << text;
  }
  testsupport::RemoveTree(dir);
}

TEST_F(TelnetTest, DataGoesOutWithFFhDoubledAndABareCarriageReturnFollowedByNul) {
  struct Case {
    std::string Data, Sent;
  };
  // Built by count, because a literal "\0" would convert to an empty string.
  const std::string nul(1, '\0');
  // In CR CR LF the first CR is bare and gets a NUL, while the second belongs to the line end and
  // does not. A CR that ends the data gets its NUL at once. The literal "a\xff" "b" is in two
  // parts because b would be read as another hex digit.
  const Case cases[] = {
      {"a\xff" "b", "a\xff\xff" "b"},
      {"\xff\xff", "\xff\xff\xff\xff"},
      {"line\r\n", "line\r\n"},
      {"x\ry", "x\r" + nul + "y"},
      {"x\r", "x\r" + nul},
      {"\r\r\n", "\r" + nul + "\r\n"},
      // Longer than the pieces output goes out in.
      {std::string(5000, '\xff'), std::string(10000, '\xff')},
  };
  for (const Case& c : cases) {
    for (bool telnet : {true, false}) {
      testsupport::ChildResult child = testsupport::RunInChild(
          [&] {
            // The opening requests go to the callback, not to standard output, so the child's
            // output holds the data alone.
            if (telnet) platform::StartTelnet(CaptureReplies);
            platform::WriteStandardOutput(c.Data.data(), c.Data.size());
          },
          {.KeepCarriageReturns = true});
      EXPECT_EQ(child.Output, telnet ? c.Sent : c.Data) << testing::PrintToString(c.Data);
    }
  }
}

}  // namespace
