// A DOS path's parts as strings, for tests that compare them: the base the
// components start from and the components, split by the program's own
// SplitDosPathView and NextComponent.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dospath.h"

namespace platform {

struct DosPathParts {
  std::string Base;  // native directory the components start from ("." or a mapped drive or "/")
  std::vector<std::string> Components;  // without "" parts; "." and ".." kept
};

inline int SplitDosPath(std::string_view dosPath, DosPathParts& parts) {
  parts = DosPathParts{};
  DosPathView view;
  if (int code = SplitDosPathView(dosPath, view)) return code;
  parts.Base = view.Base.empty() ? std::string(".") : std::string(view.Base);
  for (std::string_view name = NextComponent(view.Rest); !name.empty(); name = NextComponent(view.Rest))
    parts.Components.emplace_back(name);
  return 0;
}

}  // namespace platform
