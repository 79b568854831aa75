// quorvex-mkhost [--force] DESCRIPTION.json OUTDIR: writes a whole host from
// a JSON description (tools/mkhost/README.md).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/hostwriter/host_writer.h"
#include "tools/mkhost/description.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Usage =
    "usage: quorvex-mkhost [--force] DESCRIPTION.json OUTDIR\n"
    "       quorvex-mkhost --version | --help\n";

// 1: the description is wrong; 2: usage or the file system.
int Stop(int code, const std::string& message) {
  std::fprintf(stderr, "quorvex-mkhost: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG and is reported,
  // instead of the signal ending the run with no word.
  signal(SIGXFSZ, SIG_IGN);
  bool force = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--force") {
      force = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--version") {
      // QUORVEX_VERSION comes from the build, which holds the one version number.
      std::printf("quorvex-mkhost %s\n", QUORVEX_VERSION);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fputs(Usage, stderr);
      return Stop(2, "unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  const std::string& descriptionPath = operands[0];
  const std::string& outdir = operands[1];

  std::ifstream in(descriptionPath, std::ios::binary);
  if (!in) return Stop(2, descriptionPath + ": cannot be read");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  hostwriter::HostDescription host;
  std::string error;
  if (!mkhost::ReadDescription(text, host, error)) return Stop(1, descriptionPath + ": " + error);

  std::error_code ec;
  if (fs::exists(outdir, ec)) {
    if (!fs::is_directory(outdir, ec)) return Stop(2, outdir + ": not a directory");
    if (!force && !fs::is_empty(outdir, ec))
      return Stop(2, outdir + ": not empty (--force writes over it)");
  } else if (!fs::create_directories(outdir, ec)) {
    return Stop(2, outdir + ": " + ec.message());
  }
  if (!hostwriter::WriteHost(outdir, host, &error)) return Stop(2, error);
  return 0;
}
