// The plain driver of a fuzz target: replays files (or every file under
// directories) through it, or writes its seeds. No fuzzing engine.
//   fuzz_NAME FILE-OR-DIR...       replay
//   fuzz_NAME --write-seeds DIR    write FuzzSeeds() as DIR/seed-1, seed-2, ...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/harness.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--write-seeds") {
    fs::create_directories(args[1]);
    std::vector<fuzz::Bytes> seeds = fuzz::FuzzSeeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::string path = (fs::path(args[1]) / ("seed-" + std::to_string(i + 1))).string();
      if (!hostwriter::WriteFile(path, seeds[i])) return 1;
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), args[1].c_str());
    return 0;
  }
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (!fs::exists(arg)) continue;  // no failure kept yet
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    } else {
      files.push_back(arg);
    }
  }
  // Made absolute before the target makes its scratch directory current.
  for (std::string& f : files) f = fs::absolute(f).string();
  for (const std::string& f : files) {
    fuzz::Bytes input;
    if (!hostwriter::ReadFile(f, input)) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return files.empty() ? 1 : 0;
}
