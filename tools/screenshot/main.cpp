// quorvex-screenshot OUTPUT.svg: the demo host's first page, at its More
// prompt, as the end-to-end harness reads it back from the pty (make screenshot).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/command.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "tests/support/screen_svg.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quorvex-screenshot OUTPUT.svg\n", stderr);
    return 2;
  }
  std::string dir = testsupport::MakeTempDir();
  testsupport::CommandResult mkhost = testsupport::RunCommand(
      testsupport::MkhostBinary() + " " + testsupport::SourceDir() + "/examples/demo/host.json " +
      dir + "/demo");
  if (mkhost.ExitCode != 0) {
    std::fprintf(stderr, "quorvex-screenshot: the demo host: %s", mkhost.Output.c_str());
    testsupport::RemoveTree(dir);
    return 1;
  }
  testsupport::RunOptions options;
  options.WorkDir = dir + "/demo";
  // A hang-up at the prompt ends the run and leaves the page as it stands.
  options.Keys = {{" More...", "", 300, SIGHUP}};
  testsupport::ScreenResult screen = testsupport::RunInPty(options);
  testsupport::RemoveTree(dir);
  if (!screen.Started || screen.TimedOut || screen.Output.find(" More...") == std::string::npos) {
    std::fprintf(stderr, "quorvex-screenshot: the demo did not reach its More prompt:\n%s\n",
                 screen.ScreenText().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << testsupport::ScreenSvg(screen);
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvex-screenshot: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
