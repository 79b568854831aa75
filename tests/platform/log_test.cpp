// The sysop log: where its lines go for each arrangement of standard output
// and standard error, their form, what start-up logs, and the exit line.
#include "platform/log/log.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"
#include "tests/support/stalled_fifo.h"

namespace {

using testsupport::LogTexts;
using testsupport::ParseLog;

// SameAsOutput makes sense for standard error alone: RunLogChild tests for it before calling Open,
// which would treat it as a plain pipe of its own.
enum class Stream { Pipe, SameAsOutput, Terminal };

// The defaults describe a caller behind two separate pipes, with no log file named. A test changes
// just the fields its case is about.
struct Streams {
  // Set in the child after the log and locale variables have been cleared, so a name missing here
  // is unset in the child whatever the host's environment holds.
  std::vector<std::pair<std::string, std::string>> Env;
  Stream Output = Stream::Pipe;  // Pipe or Terminal
  Stream Errors = Stream::Pipe;
  unsigned short Columns = 80, Rows = 25;  // of a terminal on standard output
};

// What a child wrote on each stream.
struct Outcome {
  std::string Output, Errors;
  // Stays -1 when the child did not exit by itself, for instance when the alarm set by some of the
  // bodies killed it. A test that expects 0 then fails.
  int ExitCode = -1;
};

// Both ends at -1 mean that nothing was opened. RunLogChild uses this state for a standard error
// that shares standard output's channel, and skips closing and reading it.
struct Channel {
  int Read = -1, Write = -1;
};

// Gives the test's end as Read and the child's end as Write: the master and slave of a
// pseudo-terminal, or the two ends of a pipe. Just the reading end is made non-blocking, so the
// child sees ordinary blocking streams. The size matters for a terminal only; a pipe has none to
// report.
Channel Open(Stream kind, unsigned short columns, unsigned short rows) {
  Channel c;
  if (kind == Stream::Terminal) {
    // winsize takes the rows first, the reverse of this function's parameters.
    struct winsize size{rows, columns, 0, 0};
    if (::openpty(&c.Read, &c.Write, nullptr, nullptr, &size) != 0) return {};
  } else {
    int p[2];
    if (::pipe(p) != 0) return {};
    c = {p[0], p[1]};
  }
  ::fcntl(c.Read, F_SETFL, O_NONBLOCK);
  return c;
}

// Runs `body` in a child with standard output and standard error arranged
// as `setup` says, after LogStartup; the child's environment holds no
// QUORVEX_ or locale variables but those of `setup`.
Outcome RunLogChild(const Streams& setup, void (*body)()) {
  Channel out = Open(setup.Output, setup.Columns, setup.Rows);
  // Under SameAsOutput both descriptors stay -1, and the child's standard error becomes a
  // duplicate of out.Write. The two streams are then one open file, which is the arrangement the
  // log has to recognize as the screen.
  Channel err = setup.Errors == Stream::SameAsOutput ? Channel{} : Open(setup.Errors, 80, 25);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The host may have any of these set, and they would change where the log goes or which
    // character set start-up reports. They are cleared before the values of `setup` are applied,
    // so that those survive.
    for (const char* name : {"QUORVEX_LOG", "QUORVEX_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"})
      ::unsetenv(name);
    for (const auto& [name, value] : setup.Env) ::setenv(name.c_str(), value.c_str(), 1);
    ::dup2(out.Write, STDOUT_FILENO);
    ::dup2(setup.Errors == Stream::SameAsOutput ? out.Write : err.Write, STDERR_FILENO);
    // Has to follow both the environment and the dup2 calls, since the destination of the log and
    // the start-up warnings depend on them.
    platform::LogStartup();
    // A body that returns gives exit code 0. One that ends the process itself, as the exit-line
    // cases do, gives its own code. The _exit after it keeps the child from running the test
    // program's exit handlers or flushing buffers copied by the fork.
    body();
    ::_exit(0);
  }
  ::close(out.Write);
  if (err.Write >= 0) ::close(err.Write);
  int status = 0;
  // The streams are read after the child has ended, so a body must not make blocking writes of
  // more than a pipe or terminal can hold. The loop repeats a wait that a signal interrupted.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.Output = testsupport::Drain(out.Read);
  ::close(out.Read);
  if (err.Read >= 0) {
    outcome.Errors = testsupport::Drain(err.Read);
    ::close(err.Read);
  }
  return outcome;
}

// One known line whose place of arrival shows which destination the log chose.
void LogProbe() { platform::LogLine("probe"); }

// Each test gets a fresh directory. The log file itself is not created here, just its path, so the
// child's log has to create it.
struct LogTest : ::testing::Test {
  std::string dir, logPath;
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    logPath = dir + "/sysop.log";
  }
  void TearDown() override { testsupport::RemoveTree(dir); }
};

TEST_F(LogTest, LinesGoToTheLogFileOrToStandardErrorWhenThatIsNotTheScreen) {
  // The directory does not exist, so the open fails with ENOENT, whose message is the one quoted
  // in `refused`.
  const std::string unopenable = "/nonexistent-quorvex/sysop.log";
  const std::string refused = "cannot open the log QUORVEX_LOG=\"" + unopenable +
                              "\": No such file or directory; logging on standard error instead";
  struct Case {
    const char* what;
    std::string log;  // QUORVEX_LOG, empty: unset
    Stream output, errors;
    // The expected texts in the log file and on standard error. Both empty means that the line is
    // dropped because the one place left for it is the screen.
    std::vector<std::string> inFile, onErrors;
  } cases[] = {
      {"a log file, standard error a pipe", logPath, Stream::Pipe, Stream::Pipe, {"probe"}, {}},
      {"a log file, standard error the terminal", logPath, Stream::Terminal, Stream::Terminal,
       {"probe"}, {}},
      {"standard error a pipe of its own", "", Stream::Terminal, Stream::Pipe, {}, {"probe"}},
      // Two pipes are on one file system: only the same open file is the screen.
      {"standard error and standard output two pipes", "", Stream::Pipe, Stream::Pipe, {},
       {"probe"}},
      {"standard error the same pipe as standard output", "", Stream::Pipe, Stream::SameAsOutput,
       {}, {}},
      {"standard error a terminal", "", Stream::Pipe, Stream::Terminal, {}, {}},
      {"an unopenable log, standard error a pipe", unopenable, Stream::Terminal, Stream::Pipe, {},
       {refused, "probe"}},
      {"an unopenable log, standard error the terminal", unopenable, Stream::Terminal,
       Stream::Terminal, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(logPath.c_str());
    // The old file was removed first, since lines left by the case before would be counted again.
    Streams setup;
    if (!c.log.empty()) setup.Env = {{"QUORVEX_LOG", c.log}};
    setup.Output = c.output;
    setup.Errors = c.errors;
    Outcome outcome = RunLogChild(setup, LogProbe);
    EXPECT_EQ(LogTexts(testsupport::ReadLogFile(logPath)), c.inFile);
    // With a shared channel outcome.Errors is empty whatever happened, so a stray line could be
    // seen in Output alone.
    if (c.errors == Stream::SameAsOutput) {
      EXPECT_EQ(outcome.Output, "") << "never on the caller's screen";
    } else {
      EXPECT_EQ(LogTexts(ParseLog(outcome.Errors)), c.onErrors);
    }
    // Two Terminal streams are two separate pseudo-terminals here, so a line written to either is
    // caught: on standard output by this check, on standard error by the comparison above.
    if (c.output == Stream::Terminal) {
      EXPECT_EQ(outcome.Output, "");
    }
  }
}

TEST_F(LogTest, ALineIsDateTimeProcessNodeAndTextInOneWrite) {
  Streams setup;
  setup.Env = {{"QUORVEX_LOG", logPath}};
  // The body is a plain function pointer, so the lambda can capture nothing; the log's path
  // reaches the child through the environment. The simulated clock is installed in the child and
  // leaves the test process as it was.
  RunLogChild(setup, [] {
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 3, 1, 12, 34, 56));
    platform::LogLine("before the configuration");
    platform::SetLogNode(7);
    platform::LogLine("two\nlines\rin one");
    platform::LogLine(std::string(5000, 'x'));
  });
  std::string text = testsupport::ReadText(logPath);
  // The expected text stops at the bracket because the process number after it differs from run to
  // run.
  std::string prefix = "2024-03-01 12:34:56 quorvex[";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text.substr(0, 80);
  std::vector<testsupport::LogEntry> entries = ParseLog(text);
  ASSERT_EQ(entries.size(), 3u);
  // No node was set before the first line, and -1 is how the parsed entry shows that. The second
  // line follows SetLogNode(7) and carries 7.
  EXPECT_EQ(entries[0].Node, -1);
  EXPECT_EQ(entries[0].Text, "before the configuration");
  EXPECT_EQ(entries[1].Node, 7);
  EXPECT_EQ(entries[1].Text, "two\\x0alines\\x0din one");
  // A very long text is cut, and the line still ends.
  EXPECT_LT(entries[2].Text.size(), 5000u);
  // What is left of the 5000 letters is still all x, so the cut adds no marker to the text.
  EXPECT_EQ(entries[2].Text, std::string(entries[2].Text.size(), 'x'));
}

TEST_F(LogTest, TwoProcessesAppendingKeepWholeLines) {
  constexpr int Lines = 3000;
  Streams setup;
  setup.Env = {{"QUORVEX_LOG", logPath}};
  // Captures nothing: Lines is a constant expression and may be used inside without a capture.
  // Each text is 300 equal letters, a space and the line's number, which the checks below take
  // apart again.
  auto writer = [] {
    // Long lines, so that a split write would show.
    std::string text(300, 'a' + char(::getpid() % 26));
    for (int n = 0; n < Lines; ++n) platform::LogLine(text + " " + std::to_string(n));
  };
  // A static can be named in a lambda without being captured, which RunLogChild's function pointer
  // requires. It is set before the fork, so both processes have it.
  static void (*body)() = nullptr;
  body = writer;
  // The forked process and this one each call RunLogChild, which forks once more. Two writers
  // therefore append to the same file at the same time, each having opened it by itself.
  pid_t other = ::fork();
  if (other == 0) {
    RunLogChild(setup, [] { body(); });
    ::_exit(0);
  }
  RunLogChild(setup, [] { body(); });
  int status = 0;
  // The other process ends after its own writer has, so the log is complete once this wait
  // returns.
  while (::waitpid(other, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<testsupport::LogEntry> entries = testsupport::ReadLogFile(logPath);
  std::map<int, int> next;  // each writer's lines in its own order
  for (const testsupport::LogEntry& e : entries) {
    std::string number = e.Text.substr(e.Text.rfind(' ') + 1);
    // A process first met starts at 0 in the map, so its lines must be numbered 0, 1, 2 and so on.
    // A lost, doubled or reordered line breaks the count.
    EXPECT_EQ(std::stoi(number), next[e.Pid]++) << e.Text.substr(0, 20);
    // The first character unlike the leading letter must be the space at index 300. A line torn
    // before that point would put it elsewhere.
    EXPECT_EQ(e.Text.find_first_not_of(e.Text[0]), 300u);
  }
  EXPECT_EQ(entries.size(), size_t(2 * Lines));
  EXPECT_EQ(next.size(), 2u);
}

TEST_F(LogTest, StartUpWarnsOfASmallTerminalAndAnUnknownCharset) {
  const std::string small =
      "warning: the terminal is 60 x 20; Quorvex needs 80 x 25 (the status line and the "
      "right-hand columns are lost)";
  struct Case {
    const char* what;
    Stream output;
    unsigned short columns, rows;
    std::vector<std::pair<std::string, std::string>> env;
    // The exact lines start-up may log. The pipe given as 60 x 20 expects none, as a pipe has no
    // size to read.
    std::vector<std::string> lines;
  } cases[] = {
      {"80 x 25", Stream::Terminal, 80, 25, {}, {}},
      {"60 x 20", Stream::Terminal, 60, 20, {}, {small}},
      {"79 x 25", Stream::Terminal, 79, 25, {},
       {"warning: the terminal is 79 x 25; Quorvex needs 80 x 25 (the status line and the "
        "right-hand columns are lost)"}},
      {"standard output a pipe", Stream::Pipe, 60, 20, {}, {}},
      {"cp437", Stream::Pipe, 80, 25, {{"QUORVEX_CHARSET", "cp437"}}, {}},
      {"UTF-8", Stream::Pipe, 80, 25, {{"QUORVEX_CHARSET", "UTF-8"}}, {}},
      {"latin1 under a UTF-8 locale", Stream::Pipe, 80, 25,
       {{"QUORVEX_CHARSET", "latin1"}, {"LANG", "C.UTF-8"}},
       {"QUORVEX_CHARSET \"latin1\" is neither cp437 nor utf8: ignored, the locale chooses UTF-8"}},
      {"utf16 without a locale", Stream::Pipe, 80, 25, {{"QUORVEX_CHARSET", "utf16"}},
       {"QUORVEX_CHARSET \"utf16\" is neither cp437 nor utf8: ignored, the locale chooses raw "
        "CP437"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(logPath.c_str());
    Streams setup;
    setup.Env = c.env;
    setup.Env.emplace_back("QUORVEX_LOG", logPath);
    setup.Output = c.output;
    setup.Columns = c.columns;
    setup.Rows = c.rows;
    // The empty body leaves LogStartup as the one source of log lines.
    RunLogChild(setup, [] {});
    EXPECT_EQ(LogTexts(testsupport::ReadLogFile(logPath)), c.lines);
  }

  // A size reported later (a telnet client's) is logged when start-up could
  // not read one, and a warning is given once only.
  for (Stream output : {Stream::Pipe, Stream::Terminal}) {
    ::unlink(logPath.c_str());
    Streams setup;
    setup.Env = {{"QUORVEX_LOG", logPath}};
    setup.Output = output;
    setup.Columns = 60;
    setup.Rows = 20;
    // On the pipe, start-up knows no size and the first call gives the warning; on the terminal,
    // start-up has already given it. In both cases the 40 x 10 report adds nothing, so one line
    // about 60 x 20 remains.
    RunLogChild(setup, [] {
      platform::NoteTerminalSize(60, 20);
      platform::NoteTerminalSize(40, 10);
    });
    EXPECT_EQ(LogTexts(testsupport::ReadLogFile(logPath)), std::vector<std::string>{small});
  }
}

TEST_F(LogTest, EveryEndLogsItsCodeAndWhatEndedTheRun) {
  struct Case {
    const char* what;
    void (*body)();
    int exitCode;
    std::vector<std::string> own;  // before the exit line
    std::string why;               // the exit line's
  } cases[] = {
      {"the listing's end", [] { platform::EndProcess(0, platform::EndReason::Complete); }, 0,
       {}, "the listing is complete"},
      {"end of input",
       [] {
         platform::NoteCallerGone(platform::GoneCause::InputEnded);
         platform::CheckSignals();
       },
       255, {}, "the caller hung up (end of input)"},
      {"output gone, then end of input",
       [] {
         // Two causes are noted, and the exit line is expected to name the first alone.
         platform::NoteCallerGone(platform::GoneCause::OutputGone);
         platform::NoteCallerGone(platform::GoneCause::InputEnded);
         platform::CheckSignals();
       },
       255, {}, "the caller hung up (standard output gone)"},
      {"SIGTERM, SIGHUP and end of input",
       [] {
         // With the handlers installed the raised signals do not kill the child; the run ends at
         // CheckSignals. The expected line names SIGTERM and the end of input, but not the SIGHUP
         // that came between them.
         platform::InstallProcessHandlers();
         ::raise(SIGTERM);
         ::raise(SIGHUP);
         platform::NoteCallerGone(platform::GoneCause::InputEnded);
         platform::CheckSignals();
       },
       255, {}, "the caller hung up (SIGTERM, end of input)"},
      {"gone, how not said",
       [] {
         platform::NoteCallerGone();
         platform::CheckSignals();
       },
       255, {}, "the caller hung up"},
      {"a stop inside a close step keeps the first end",
       [] {
         // The exit step asks for a second end, with code 9, while EndProcess(5) is already under
         // way. Both the exit code and the logged reason must remain those of the first.
         platform::AddExitStep([] { platform::IoFailureStop(9); });
         platform::EndProcess(5, platform::EndReason::Stop);
       },
       5, {}, "the caller chose Stop"},
      {"memory exhausted",
       [] {
         platform::InstallProcessHandlers();
         // More than any address space holds, 32-bit or 64-bit, so the
         // allocation fails on every system and under qemu-user, which
         // takes no address-space limit.
         volatile size_t size = size_t(PTRDIFF_MAX) + 1;
         // The volatile size keeps the compiler from judging the request in advance, and the
         // volatile write below keeps it from dropping the allocation as unused.
         volatile char* p = new char[size];
         p[0] = 1;
       },
       203,
       {"memory exhausted (error 203)"}, "stopped by an error (see the line before)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new reports an impossible size itself and
    // never reaches the new-handler.
    if (std::string_view(c.what) == "memory exhausted") continue;
#endif
    ::unlink(logPath.c_str());
    Streams setup;
    setup.Env = {{"QUORVEX_LOG", logPath}};
    Outcome outcome = RunLogChild(setup, c.body);
    EXPECT_EQ(outcome.ExitCode, c.exitCode);
    // The whole log is compared, so an extra line or a second exit line fails the case too.
    EXPECT_EQ(LogTexts(testsupport::ReadLogFile(logPath)),
              testsupport::EndedLog(c.own, testsupport::ExitLine(c.exitCode, c.why)));
  }
}

TEST_F(LogTest, BytesThatCouldActOnATerminalOrAreNotUtf8AreWrittenAsEscapes) {
  struct Case {
    std::string text, logged;
  };
  static const Case cases[] = {
      {"\x1b[31mX", "\\x1b[31mX"},
      {"\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"two\r\nlines", "two\\x0d\\x0alines"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      // Paths keep their backslashes; one that an x follows would read as an escape.
      {"C:\\BBS\\DATA\\", "C:\\BBS\\DATA\\"},
      {"C:\\xfiles\\", "C:\\x5cxfiles\\"},
      {"\\", "\\"},
      // UTF-8 stays; a CP437 byte, a cut or overlong sequence, a surrogate,
      // a code point past U+10FFFF and a C1 control (CSI) do not.
      {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Zo\x89", "Zo\\x89"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},
      {"\xc2\xa0", "\xc2\xa0"},
  };
  // Static so that the body can reach it without a capture, and filled before the fork so that the
  // child has its copy.
  static std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  Streams setup;
  setup.Env = {{"QUORVEX_LOG", logPath}};
  RunLogChild(setup, [] {
    for (const std::string& text : texts) platform::LogLine(text);
    // Cut where the line ends, never inside an escape.
    platform::LogLine(std::string(1000, '\x1b'));
  });
  std::string file = testsupport::ReadText(logPath);
  // The raw file is checked before parsing, with the newline as the one control byte allowed. The
  // cast matters where char is signed: the bytes of UTF-8 text would be negative there and fail
  // the comparison.
  for (char c : file)
    ASSERT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && c != 0x7f)) << "control byte " << int(c);
  std::vector<std::string> logged = LogTexts(ParseLog(file));
  // An assertion that stops the test, because the loop below indexes `logged` by case. The extra
  // entry is the line of 1000 ESC bytes.
  ASSERT_EQ(logged.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(logged[i], cases[i].logged) << testing::PrintToString(cases[i].text);
  const std::string& cut = logged.back();
  EXPECT_GT(cut.size(), 1000u);
  // Each ESC is logged as four characters, so the 1000 of them would need 4000. Wherever the line
  // was cut, a length that is not a multiple of four would mean a broken escape.
  ASSERT_EQ(cut.size() % 4, 0u) << cut.substr(cut.size() - 8);
  for (size_t at = 0; at < cut.size(); at += 4) ASSERT_EQ(cut.substr(at, 4), "\\x1b") << at;
}

// A global because the child's body captures nothing. The descriptor number stays valid across the
// fork, so the child can empty the FIFO itself between two log calls.
int StalledReader = -1;

TEST_F(LogTest, ALineTheLogCannotTakeAtOnceIsDroppedAndCountedByTheNextThatGetsThrough) {
  const std::string fifo = dir + "/log.fifo";
  testsupport::StalledFifo log;
  // Zero leaves no room in the FIFO, so the first two lines cannot be taken.
  ASSERT_TRUE(log.Make(fifo, 0));
  StalledReader = log.Reader;
  Streams setup;
  setup.Env = {{"QUORVEX_LOG", fifo}};
  Outcome outcome = RunLogChild(setup, [] {
    ::alarm(5);  // a log write that waits ends the child by the alarm
    platform::LogLine("lost");
    platform::LogLine("lost too");
    // The reader catches up.
    std::string drained = testsupport::Drain(StalledReader);
    // The first line to get through carries the count of two. The next has no such note, which
    // shows that the count starts again.
    platform::LogLine("after the stall");
    platform::LogLine("and on");
  });
  EXPECT_EQ(outcome.ExitCode, 0) << "the log waited";
  EXPECT_EQ(LogTexts(ParseLog(log.LoggedAfterFiller())),
            (std::vector<std::string>{testsupport::LostLines(2) + "after the stall", "and on"}));
}

TEST_F(LogTest, ALineIsWrittenWholeOrNotAtAllOnAPipe) {
  // Room for a short line but not for a long one.
  const std::string fifo = dir + "/log.fifo";
  testsupport::StalledFifo log;
  // 200 bytes are free: too few for the line of 300 letters, enough for the short one together
  // with its note of one lost line.
  ASSERT_TRUE(log.Make(fifo, 200));
  Streams setup;
  setup.Env = {{"QUORVEX_LOG", fifo}};
  Outcome outcome = RunLogChild(setup, [] {
    ::alarm(5);
    platform::LogLine(std::string(300, 'a'));
    platform::LogLine("short");
  });
  EXPECT_EQ(outcome.ExitCode, 0);
  // A partial write would have left some of the letters ahead of the short line.
  EXPECT_EQ(LogTexts(ParseLog(log.LoggedAfterFiller())),
            std::vector<std::string>{testsupport::LostLines(1) + "short"});
}

TEST_F(LogTest, AFullStandardErrorDelaysNothingAndKeepsItsBlockingMode) {
  Streams setup;
  // With the terminal on standard output, the pipe on standard error is not the screen, so the
  // log, given no file, chooses it.
  setup.Output = Stream::Terminal;
  setup.Errors = Stream::Pipe;
  Outcome outcome = RunLogChild(setup, [] {
    ::alarm(5);
    // The host's pipe filled through a description of the test's own.
    int filler = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK);
    // Opening the /proc path gives a new open file description, so O_NONBLOCK applies to `filler`
    // and not to the inherited standard error. The loop ends when the pipe refuses another block.
    std::string block(4096, '#');
    while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {
    }
    platform::LogLine("lost");
    // The host's own description still blocks.
    ::_exit((::fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) ? 3 : 0);
  });
  EXPECT_EQ(outcome.ExitCode, 0) << "3: the log made standard error non-blocking";
  // If the pipe had not been filled, the log line would show up here among the # characters and
  // fail the check.
  EXPECT_EQ(outcome.Errors.find_first_not_of('#'), std::string::npos) << "the line went nowhere";
}

}  // namespace
