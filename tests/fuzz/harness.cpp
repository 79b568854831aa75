/*
 * Builds a small host on disk, runs program code against it inside the fuzzing process, and checks
 * the bytes it prints. Scratch comes first in every path: it makes the directory, sets the
 * environment and records the descriptors that later runs must leave open. RunAsProgram resets the
 * global state, routes output to Captured and turns the program's exit into an exception, then
 * closes what the run left behind. RunWholeProgram adds the terminal check on top. The state is
 * process-wide, so runs cannot nest or overlap.
 */
#include "tests/fuzz/harness.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "driver/driver.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "multitask/state.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"
#include "platform/testing.h"
#include "screen/state.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/state.h"
#include "tests/support/sim_machine.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Stands in for the end of the process: thrown by the exit hook and caught in RunAsProgram, which
// returns Code.
struct ProcessEnded {
  int Code;
};

// The exception has to travel from the exit call up to RunAsProgram, so a noexcept function in
// between would terminate the fuzzer.
[[noreturn]] void ThrowEnd(int code) { throw ProcessEnded{code}; }

// Borrowed from RunAsProgram's caller and set only while a run lasts; null drops the output.
std::string* Captured = nullptr;

bool Capture(const char* bytes, size_t size) {
  if (Captured) Captured->append(bytes, size);
  return true;
}

// The listing itself needs a descriptor, which shows up in it and is gone after closedir, so it is
// left out. If /proc cannot be read the set is empty and the sweep after a run closes nothing.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    ::closedir(d);
  }
  return fds;
}

std::set<int> BaselineDescriptors;

// Queues a single Enter, and only when nothing waits, so a program that sleeps repeatedly does not
// pile up keys.
void AnswerWhenIdle(int64_t) {
  if (platform::Sim().Input.empty()) platform::SimQueueInput("\r");
}

}  // namespace

// The parts are views into data and live no longer than it does. There is at least one part, even
// for empty input, so callers may use parts[0] unchecked. With most at 2, a, b and c between
// separators give "a" and then b and c together, separator included.
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size, size_t most) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    size_t at = rest.find(PartSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + PartSeparator.size());
  }
  parts.push_back(rest);
  return parts;
}

// SplitParts gives the same parts back as long as no separator turns up ahead of the inserted
// ones.
Bytes JoinParts(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined.insert(joined.end(), PartSeparator.begin(), PartSeparator.end());
    joined.insert(joined.end(), parts[i].begin(), parts[i].end());
  }
  return joined;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

const std::string& Scratch() {
  // Never destroyed: the exit handler that removes the directory needs it.
  static const std::string* dir = [] {
    std::error_code ignored;
    // /dev/shm is held in memory, which suits files rewritten for every input. The error_code form
    // makes a missing directory answer false instead of throwing.
    fs::path base = fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "quorvex-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("no scratch directory");
    // This runs on a normal exit only; after Fail's abort the directory stays on disk.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Scratch(), ignored);
    });
    fs::current_path(pattern);
    // Nothing of the caller's environment steers a run; the log goes nowhere.
    for (const char* name : {"RADEZ", "LC_ALL", "LC_CTYPE", "LANG", "QUORVEX_CHARSET"}) ::unsetenv(name);
    ::setenv("QUORVEX_LOG", "/dev/null", 1);
    // The log starts before the baseline is taken, so a descriptor it keeps open is not closed
    // after the first run.
    platform::LogStartup();
    BaselineDescriptors = OpenDescriptors();
    return new std::string(pattern);
  }();
  return *dir;
}

// Other targets lean on these values: GENERAL must stay at index 1 for the member seeds, and "Ann
// Smith" is the member target's default caller. ZOO is the one board listed without a message
// base.
hostwriter::HostDescription StandardHost() {
  hostwriter::HostDescription host;
  host.Config.DataDirectory = "DATA\\";
  host.Config.NodeCount = 3;  // locking on
  host.Config.NodeNumber = 1;
  host.Config.CurrentUserNumber = 2;
  host.Config.LogonHour = 11;
  host.Config.LogonMinute = 50;
  host.Config.StatusFlagA = 1;
  host.Nodes = {{2}, {2}};
  hostwriter::UserFields sysop;
  sysop.UserName = "Sysop";
  sysop.AccessLevel = 255;
  hostwriter::UserFields caller;
  caller.UserName = "Ann Smith";
  caller.CurrentSubboard = "GENERAL";
  caller.PageLength = 7;
  caller.AccessFlags[0] = 0x05;
  host.Users = {sysop, caller};
  struct Board {
    const char* Name;
    int16_t MinLevel;
    bool HasBase;
  } boards[] = {{"BULLETIN", 0, true}, {"GENERAL", 0, true}, {"MAIL", 0, true},
                {"SYSOP", 200, true},  {"TECH", 5, true},    {"ZOO", 0, false}};
  for (const Board& b : boards) {
    hostwriter::HostSubboard s;
    s.Directory.Name = b.Name;
    s.Directory.Path = "MSGS\\";
    s.Directory.Description = std::string("All about ") + b.Name;
    s.Directory.MinLevel = b.MinLevel;
    s.Directory.SubSysop = "Bob";
    s.HasBase = b.HasBase;
    // HeaderFor replaces the whole header, so the counts are set after it.
    s.Header = hostwriter::HeaderFor(s.Directory);
    s.Header.MessageCount = 90;
    s.Header.HighMessage = 120;
    s.Members = {{"Zed", 1}, {"Ann Smith", 100}, {"Bob", 7}};
    host.Subboards.push_back(s);
  }
  return host;
}

// Targets call this before they write their fuzzed file; the other way round the standard file
// would replace it.
void WriteStandardHost() {
  std::string error;
  if (!hostwriter::WriteHost(Scratch(), StandardHost(), &error)) Fail("standard host: " + error);
}

void WriteScratchFile(const std::string& relativePath, std::string_view bytes) {
  fs::create_directories((fs::path(Scratch()) / relativePath).parent_path());
  if (!hostwriter::WriteFile(Scratch() + "/" + relativePath, BytesOf(bytes)))
    Fail("cannot write " + relativePath);
}

int RunAsProgram(const std::function<void()>& body, std::string* output, bool answerPauses) {
  Scratch();
  // Every input starts from the state a fresh process starts from.
  driver::State = {};
  screen::State = {};
  subboards::State = {};
  hostfiles::State = {};
  multitask::State = {};
  platform::ResetProcessEnd();
  platform::ClearExitSteps();
  platform::InstallSimMachine(platform::LocalMicrosAt(2026, 6, 1, 12, 0, 0));
  if (answerPauses) platform::Sim().OnSleep = AnswerWhenIdle;
  Captured = output;
  platform::SetTerminalSink(Capture);
  platform::SetExitHook(ThrowEnd);
  // Stays -1 when the body returns without ending the process, which RunWholeProgram treats as a
  // failure.
  int code = -1;
  try {
    body();
  } catch (const ProcessEnded& end) {
    code = end.Code;
  }
  // The hook goes first: an exit during the clean-up below would throw outside the try block.
  platform::SetExitHook(nullptr);
  // The modules close their own files before the descriptor sweep; after it they would be closing
  // numbers that are no longer theirs.
  hostfiles::CloseConfiguration();
  hostfiles::CloseUserFile();
  subboards::CloseMessageBase(subboards::State.TheMessageBase);
  subboards::FreeSubboards();
  // Files a stop left open on the way (the order file, a second handle).
  for (int fd : OpenDescriptors())
    if (!BaselineDescriptors.count(fd)) ::close(fd);
  Captured = nullptr;
  return code;
}

// Scratch must already have run, as it has once WriteStandardHost was called: its first call
// clears QUORVEX_CHARSET and would undo the choice made here.
int RunWholeProgram(bool utf8) {
  ::setenv("QUORVEX_CHARSET", utf8 ? "utf8" : "cp437", 1);
  std::string out;
  int code = RunAsProgram([] { driver::RunProgram(); }, &out);
  if (code < 0) Fail("the program returned instead of ending");
  CheckTerminalBytes(out, utf8);
  return code;
}

namespace {

// ESC [ parameters final, with the finals the renderer sends.
size_t SequenceLength(std::string_view out, size_t at) {
  if (at + 1 >= out.size() || out[at + 1] != '[') return 0;
  size_t i = at + 2;
  while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';' || out[i] == '?')) ++i;
  // A sequence cut off by the end of the output counts as none. For ESC [ 3 1 m at 0, i stops at 4
  // on the m and the length is 5.
  if (i >= out.size() || std::string_view("HmKJhlC").find(out[i]) == std::string_view::npos) return 0;
  return i + 1 - at;
}

// The length of a valid UTF-8 sequence at `at` and its code point; 0 if invalid.
size_t Utf8Length(std::string_view out, size_t at, char32_t& cp) {
  const auto b = [&](size_t i) { return uint8_t(out[i]); };
  uint8_t lead = b(at);
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead >= 0xF8 || at + n > out.size()) return 0;
  // The mask keeps the lead byte's payload: five bits for n = 2, four for 3, three for 4. E2 94 80
  // gives 2, then 94h, then 2500h.
  cp = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  // Indexed by length, this turns down code points written longer than needed: C0 80 decodes to 0,
  // below the 80h a two-byte form starts at.
  static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void CheckTerminalBytes(std::string_view out, bool utf8) {
  for (size_t i = 0; i < out.size();) {
    uint8_t b = uint8_t(out[i]);
    std::string where = " at byte " + std::to_string(i);
    if (b == 0x1B) {
      size_t n = SequenceLength(out, i);
      if (n == 0) Fail("an escape that is none of the renderer's sequences" + where);
      i += n;
    } else if (b == '\r' || b == '\n') {
      ++i;  // the renderer's own moves: to column 1, and down a row
    } else if (b < 0x20 || b == 0x7F) {
      Fail("control byte " + std::to_string(b) + where);
    } else if (b >= 0x80 && utf8) {
      char32_t cp = 0;
      size_t n = Utf8Length(out, i, cp);
      if (n == 0) Fail("invalid UTF-8" + where);
      // C2 9B is valid UTF-8 but decodes to 9Bh, which a terminal may take as a control.
      if (cp >= 0x80 && cp <= 0x9F) Fail("a C1 control" + where);
      i += n;
    } else {
      ++i;
    }
  }
}

// Aborts rather than throws, so RunAsProgram cannot mistake a broken promise for the program's
// end.
void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz
