// The portable half of DOS path resolution: a DOS path taken apart into the
// directory it starts from and its components.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DosPathParts {
  std::string Base;  // native directory the components start from ("." or a mapped drive or "/")
  std::vector<std::string> Components;  // without "" parts; "." and ".." kept
};

// 0, or 3 for a drive letter that no QUORVEX_DRIVE_ variable maps.
int SplitDosPath(std::string_view dosPath, DosPathParts& parts);

// ASCII letters only, as DOS compares names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace platform
