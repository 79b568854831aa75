// Where the tests find the binaries and scratch space.
#pragma once
#include <string>

namespace testsupport {

std::string QuorvexBinary();
std::string MkhostBinary();
std::string SourceDir();
// The build tree the tests belong to, and the cmake that made it.
std::string BuildDir();
std::string CMakeCommand();
// A fresh directory under the system's temporary directory, removed with RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& path);
// A file's bytes as text; "" when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace testsupport
