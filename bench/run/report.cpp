/*
 * Prints the benchmark's result lines, keeps them in one file-wide tally, and turns raw samples
 * and strace tables into numbers. Figure and Trouble both finish in Say, so the kept lines match
 * standard output in text and order. The statistics and strace readers leave the tally alone.
 */
#include "bench/run/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wholerun {
namespace {

ReportTally Kept;

}  // namespace

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Seconds(double s) { return Format("%.4f s", s); }

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  Kept.Lines.push_back(line);
}

void Figure(const std::string& host, const std::string& what, const std::string& value,
            const std::string& target, Verdict verdict) {
  // The order must match the Verdict enum, whose value indexes both this table and the tally's
  // counters.
  static const char* const Words[] = {"PASS", "FAIL", "INFO"};
  char line[512];
  std::snprintf(line, sizeof line, "%-18s %-30s %-44s %-26s %s", host.c_str(), what.c_str(),
                value.c_str(), target.empty() ? "(no target)" : ("target " + target).c_str(),
                Words[int(verdict)]);
  ++Kept.Verdicts[int(verdict)];
  Say(line);
}

Verdict AtMost(double value, double limit) { return value <= limit ? Verdict::Pass : Verdict::Fail; }

void Trouble(const std::string& what) {
  Kept.Broken = true;
  Say("trouble: " + what);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count gives the lower middle value, not an average: of four values, index (4 - 1) / 2
  // = 1, the second smallest.
  return values[(values.size() - 1) / 2];
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Adding 0.5 rounds to the nearest index: p 0.95 over 40 values gives 0.95 * 39 + 0.5 = 37.55,
  // so index 37.
  size_t at = size_t(p * double(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

namespace {

// The rows of an strace -c table: "% time, seconds, usecs/call, calls,
// [errors,] syscall", the last one "total".
template <typename Row>
void StraceRows(const std::string& straceOutput, Row row) {
  std::ifstream table(straceOutput);
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // The heading has "usecs/call" in fourth place and the rule has dashes, so the digit test
    // drops both. The name is taken from the end because the errors column may be blank.
    if (w.size() >= 5 && std::isdigit(uint8_t(w[3][0]))) row(w.back(), std::atol(w[3].c_str()));
  }
}

}  // namespace

long SystemCallsCounted(const std::string& straceOutput) {
  long total = -1;
  StraceRows(straceOutput, [&](const std::string& name, long calls) {
    if (name == "total") total = calls;
  });
  return total;
}

std::map<std::string, long> SystemCallsByName(const std::string& straceOutput) {
  std::map<std::string, long> calls;
  StraceRows(straceOutput, [&](const std::string& name, long n) {
    if (name != "total") calls[name] += n;
  });
  return calls;
}

const ReportTally& Tally() { return Kept; }

}  // namespace wholerun
