// The whole-run benchmark's report: one line per figure with its target and
// PASS, FAIL or INFO (a figure without a target), every line also kept for
// the summary file.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace wholerun {

enum class Verdict { Pass, Fail, Info };

// printf-style formatting of one number.
std::string Format(const char* format, double value);
std::string Seconds(double s);
// A line of the report as it stands.
void Say(const std::string& line);
void Figure(const std::string& host, const std::string& what, const std::string& value,
            const std::string& target, Verdict verdict);
Verdict AtMost(double value, double limit);
// A run that went wrong: said, and the benchmark ends with 1.
void Trouble(const std::string& what);

double Median(std::vector<double> values);
// The value at fraction `p` of the sorted values (p 1: the largest).
double Percentile(std::vector<double> values, double p);

// The total of an strace -c table; -1 when the file holds none.
long SystemCallsCounted(const std::string& straceOutput);
// Its rows: calls by the system call's name.
std::map<std::string, long> SystemCallsByName(const std::string& straceOutput);

struct ReportTally {
  int Verdicts[3] = {};
  bool Broken = false;
  std::vector<std::string> Lines;
};
const ReportTally& Tally();

}  // namespace wholerun
