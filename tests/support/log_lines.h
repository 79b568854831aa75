// Reads the sysop log back: each line is checked for its date, time, process
// id and node in front, and taken apart.
#pragma once
#include <string>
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

}  // namespace testsupport
