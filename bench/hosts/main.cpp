// quorvex-benchhost [--root DIR] SHAPE...
//
// Writes (or finds already written) the large hosts named by SHAPE, e.g.
// 5000x65535 or 5000x65535-lower, under DIR (default: bench-hosts beside this
// program, in the build directory) and prints each host's directory.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/hosts/large_host.h"

int main(int argc, char** argv) {
  std::string root = (std::filesystem::canonical("/proc/self/exe").parent_path() / "bench-hosts").string();
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--root") == 0) {
    root = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: quorvex-benchhost [--root DIR] SHAPE...  (e.g. 5000x65535, 5000x65535-lower)\n");
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    benchhosts::LargeHostShape shape;
    std::string error;
    if (!benchhosts::ParseShape(argv[i], shape, &error)) {
      std::fprintf(stderr, "quorvex-benchhost: %s\n", error.c_str());
      return 2;
    }
    std::string dir = benchhosts::CachedLargeHost(root, shape, &error);
    if (dir.empty()) {
      std::fprintf(stderr, "quorvex-benchhost: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", dir.c_str());
  }
  return 0;
}
