#include <string>
#include <string_view>

#include "driver/check.h"
#include "driver/driver.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"

namespace {

constexpr std::string_view UsageText =
    "usage: quorvex [--version | --help | --check]\n"
    "\n"
    "Lists the message subboards a caller may enter, as a door on one node of a\n"
    "multinode bulletin-board host, and ends with an exit code. Other arguments,\n"
    "such as those a host passes to its doors, are ignored. CONFIG.SL2 is found\n"
    "in the current directory, else in the directory named by RADEZ. The\n"
    "environment: RADEZ, QUORVEX_DRIVE_X, QUORVEX_CHARSET, QUORVEX_LOG,\n"
    "QUORVEX_TELNET.\n"
    "\n"
    "--check reads the host as a run would, without a caller: every log line\n"
    "also goes to standard output, then a summary, and the exit code is the\n"
    "run's.\n"
    "\n"
    "See quorvex(1), \"man quorvex\", for the files, the environment, the exit\n"
    "codes and the sysop log.\n";

}  // namespace

int main(int argc, char** argv) {
  // First: a host may hang up (or a watchdog fire) the moment the door runs.
  platform::InstallSignalHandlers();
  // Hosts pass door arguments of their own: only a lone --version, --help or
  // --check is answered, before anything of the door starts.
  if (argc == 2) {
    std::string_view argument = argv[1];
    if (argument == "--check") driver::RunCheck();
    std::string text;
    if (argument == "--version") text = std::string("quorvex ") + driver::ProgramVersion + "\n";
    if (argument == "--help") text = UsageText;
    if (!text.empty()) return platform::WriteStandardOutput(text.data(), text.size()) ? 0 : 1;
  }
  driver::RunProgram();
}
