// A shell command run to its end, for the tools and scripts the tests drive.
#pragma once
#include <string>

namespace testsupport {

struct CommandResult {
  int ExitCode = -1;   // -1 when it did not exit normally
  std::string Output;  // standard output and standard error, interleaved
};

// Runs `command` with /bin/sh, standard error joined to standard output.
CommandResult RunCommand(const std::string& command);

}  // namespace testsupport
