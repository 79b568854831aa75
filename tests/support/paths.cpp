#include "tests/support/paths.h"

#include <cstdlib>
#include <filesystem>

#include "tools/hostwriter/bytes.h"

namespace testsupport {

std::string QuorvexBinary() { return QUORVEX_BINARY; }
std::string MkhostBinary() { return QUORVEX_MKHOST; }
std::string SourceDir() { return QUORVEX_SOURCE_DIR; }
std::string BuildDir() { return QUORVEX_BUILD_DIR; }
std::string CMakeCommand() { return QUORVEX_CMAKE; }

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable buffer. On failure the result is an
  // empty string, which RemoveTree skips.
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string ReadText(const std::string& path) {
  hostwriter::Bytes bytes;
  hostwriter::ReadFile(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
