#include "tests/support/log_lines.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "tests/support/paths.h"

namespace testsupport {

std::vector<LogEntry> ParseLog(const std::string& text) {
  static const std::regex shape(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} quorvex\[(\d+)\](?: node (\d+))?: (.*)$)");
  std::vector<LogEntry> entries;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is whole";
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, shape)) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    // After the time, "quorvex[12] node 3: up" gives 12, 3 and "up"; without " node 3" the node is
    // -1.
    entries.push_back({std::stoi(m[1]), m[2].matched ? std::stoi(m[2]) : -1, m[3]});
  }
  return entries;
}

std::vector<LogEntry> ReadLogFile(const std::string& path) {
  return ParseLog(ReadText(path));
}

std::vector<std::string> LogTexts(const std::vector<LogEntry>& entries) {
  std::vector<std::string> texts;
  for (const LogEntry& e : entries) texts.push_back(e.Text);
  return texts;
}

const std::string StartLine = "start: ";
const std::string CheckLine =
    "quorvex --check: the host is read as for a caller, with nothing drawn and no pause";

std::string ExitLine(int code, std::string_view why) {
  return "exit code " + std::to_string(code) + ": " + std::string(why);
}

std::string ExitLine(int code) {
  return ExitLine(code, code == 0 ? "the listing is complete"
                                  : "stopped by an error (see the line before)");
}

std::vector<std::string> EndedLog(const std::vector<std::string>& own, const std::string& exit) {
  std::vector<std::string> log = own;
  log.push_back(exit);
  return log;
}

std::vector<std::string> CallerRunLog(const std::vector<std::string>& own,
                                      const std::string& exit) {
  std::vector<std::string> log = {StartLine};
  for (const std::string& line : EndedLog(own, exit)) log.push_back(line);
  return log;
}

std::vector<std::string> CheckRunLog(const std::vector<std::string>& startUp,
                                     const std::vector<std::string>& own,
                                     const std::string& exit) {
  std::vector<std::string> log = startUp;
  log.push_back(CheckLine);
  for (const std::string& line : EndedLog(own, exit)) log.push_back(line);
  return log;
}

std::vector<std::string> RunLogTexts(const std::string& path) {
  std::vector<std::string> texts = LogTexts(ReadLogFile(path));
  for (std::string& text : texts)
    if (text.starts_with(StartLine)) text = StartLine;
  return texts;
}

std::string LostLines(int lost) {
  return "(" + std::to_string(lost) +
         (lost == 1 ? " line lost before this one: the log could not take it at once) "
                    : " lines lost before this one: the log could not take them at once) ");
}

std::string WithoutSeconds(const std::string& line) {
  static const std::regex seconds(R"(\d+\.\d s)");
  return std::regex_replace(line, seconds, "#");
}

}  // namespace testsupport
