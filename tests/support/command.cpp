/*
 * Runs a shell line through popen and collects what it prints, reading to the end of the output
 * before pclose fetches the exit status.
 */
#include "tests/support/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace testsupport {

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // As a statement of its own, the redirection covers each part of a compound command.
  FILE* pipe = popen(("exec 2>&1; " + command).c_str(), "r");
  if (!pipe) return result;
  char chunk[512];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.Output.append(chunk, n);
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace testsupport
