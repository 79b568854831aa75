// Reads the sysop log back: each line is checked for its date, time, process
// id and node in front, and taken apart.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct LogEntry {
  int Pid = 0;
  int Node = -1;     // -1: the line names no node
  std::string Text;  // what follows the ": " after the prefix
};

// A line that is not a whole log line is a test failure.
std::vector<LogEntry> ParseLog(const std::string& text);
std::vector<LogEntry> ReadLogFile(const std::string& path);
// The texts alone, in order.
std::vector<std::string> LogTexts(const std::vector<LogEntry>& entries);

// Whole logs as a test expects them: a case names its own lines and the
// exit line, and the lines every run writes are added here, in their
// places, so an event every run logs is one edit here and not one in each
// case. The transcripts are compared whole.

// A run's first line, as RunLogTexts gives it: the caller, the line and the
// terminal it names vary, so it is known by its beginning alone.
extern const std::string StartLine;
// A check's first line after start-up's own notes (a check has no start line).
extern const std::string CheckLine;

// "exit code N: the listing is complete" for 0, "...: stopped by an error
// (see the line before)" for any other code; or the reason given.
std::string ExitLine(int code);
std::string ExitLine(int code, std::string_view why);

// What every end through the close-on-exit chain writes after the case's
// own lines (a test's child that ends the process, a run, a check).
std::vector<std::string> EndedLog(const std::vector<std::string>& own, const std::string& exit);
// A caller's run: the start line, the case's own lines (start-up's notes
// among them), the end.
std::vector<std::string> CallerRunLog(const std::vector<std::string>& own, const std::string& exit);
// A check: start-up's notes, the check's line, the case's own lines, the end.
std::vector<std::string> CheckRunLog(const std::vector<std::string>& startUp,
                                     const std::vector<std::string>& own, const std::string& exit);

// The texts of a run's log file, a start line given as StartLine.
std::vector<std::string> RunLogTexts(const std::string& path);
// What the log puts before the first line that gets through after `lost`
// lines it could not take.
std::string LostLines(int lost);
// A wait's seconds ("1.4 s") as "#", since they follow the clock.
std::string WithoutSeconds(const std::string& line);

}  // namespace testsupport
