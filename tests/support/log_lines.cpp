/*
 * Splits log text into lines, matches each against one fixed pattern and returns the captured
 * process id, node and text. A line that does not match is reported as a test failure and left
 * out, and parsing goes on with the next.
 */
#include "tests/support/log_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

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
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return ParseLog(all.str());
}

std::vector<std::string> LogTexts(const std::vector<LogEntry>& entries) {
  std::vector<std::string> texts;
  for (const LogEntry& e : entries) texts.push_back(e.Text);
  return texts;
}

}  // namespace testsupport
