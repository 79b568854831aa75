// The inner order of platform/: its rooms, listed bottom-up in
// platform/rooms.txt, include only downward, and no units include each
// other. Read from the sources themselves, so a new include that breaks the
// order fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

// "dos/read_cache" for dos/read_cache.h, dos/read_cache.cpp and
// dos/posix/read_cache_posix.cpp: a unit and its POSIX half are one.
std::string UnitOf(const std::string& relative) {
  std::string path = relative.substr(0, relative.rfind('.'));
  size_t posix = path.find("/posix/");
  if (posix != std::string::npos) path.erase(posix, 6);
  if (path.compare(0, 6, "posix/") == 0) path.erase(0, 6);
  const std::string suffix = "_posix";
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.erase(path.size() - suffix.size());
  return path;
}

// "dos" for dos/read_cache; "." for a unit of platform/ itself.
std::string RoomOf(const std::string& unit) {
  size_t slash = unit.find('/');
  return slash == std::string::npos ? "." : unit.substr(0, slash);
}

std::vector<std::string> ReadRooms(const fs::path& list) {
  std::vector<std::string> rooms;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') rooms.push_back(line);
  return rooms;
}

// Everything wrong with the includes of the platform/ tree under `root`, one
// line each; empty when the order holds.
std::vector<std::string> OrderFaults(const fs::path& root) {
  const fs::path platform = root / "platform";
  const std::vector<std::string> rooms = ReadRooms(platform / "rooms.txt");
  std::vector<std::string> faults;
  auto level = [&](const std::string& room) {
    auto at = std::find(rooms.begin(), rooms.end(), room);
    return at == rooms.end() ? -1 : int(at - rooms.begin());
  };
  std::map<std::string, std::set<std::string>> includes;  // unit -> units it includes
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(platform)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (file.extension() != ".h" && file.extension() != ".cpp") continue;
    const std::string from = UnitOf(fs::relative(file, platform).generic_string());
    if (level(RoomOf(from)) < 0) faults.push_back(from + ": its room is not in rooms.txt");
    includes[from];
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const std::string directive = "#include \"platform/";
      if (line.compare(0, directive.size(), directive) != 0) continue;
      const std::string target = line.substr(directive.size(), line.find('"', directive.size()) - directive.size());
      if (target == "testing.h") continue;
      const std::string to = UnitOf(target);
      if (to == from) continue;
      includes[from].insert(to);
      if (level(RoomOf(to)) > level(RoomOf(from)))
        faults.push_back(from + " includes " + to + " of a room above its own");
    }
  }
  // A cycle is named from its first unit in name order, once however often it is met.
  std::vector<std::string> path;
  std::set<std::string> done, cycles;
  auto walk = [&](auto& self, const std::string& unit) -> void {
    auto open = std::find(path.begin(), path.end(), unit);
    if (open != path.end()) {
      if (*open == *std::min_element(open, path.end())) {
        std::string cycle;
        for (auto it = open; it != path.end(); ++it) cycle += *it + " -> ";
        if (cycles.insert(cycle).second) faults.push_back("units include each other: " + cycle + unit);
      }
      return;
    }
    if (done.count(unit)) return;
    path.push_back(unit);
    for (const std::string& next : includes[unit]) self(self, next);
    path.pop_back();
  };
  for (const auto& [unit, _] : includes) {
    walk(walk, unit);
    done.insert(unit);
  }
  return faults;
}

TEST(IncludeOrder, PlatformIncludesOnlyDownwardAndNoUnitsIncludeEachOther) {
  const std::vector<std::string> faults = OrderFaults(testsupport::SourceDir());
  std::string all;
  for (const std::string& fault : faults) all += fault + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// The check itself, on small trees: each fault it must find, and the
// includes it must let through.
TEST(IncludeOrder, FindsUpwardAndMutualIncludesInASmallTree) {
  struct File {
    const char* Path;
    const char* Text;
  };
  struct Case {
    const char* Name;
    std::vector<File> Files;
    std::vector<std::string> Faults;
  } cases[] = {
      {"downward and within a room",
       {{"low/a.h", ""},
        {"low/a.cpp", "#include \"platform/low/a.h\"\n"},
        {"low/b.h", "#include \"platform/low/a.h\"\n"},
        {"high/c.cpp", "#include \"platform/low/b.h\"\n#include \"platform/testing.h\"\n"},
        {"low/posix/a_posix.cpp", "#include \"platform/testing.h\"\n"},
        {"testing.cpp", "#include \"platform/high/c.h\"\n"}},
       {}},
      {"upward",
       {{"low/a.cpp", "#include \"platform/high/c.h\"\n"}, {"high/c.h", ""}},
       {"low/a includes high/c of a room above its own"}},
      {"mutual through a POSIX half",
       {{"low/a.cpp", "#include \"platform/low/b.h\"\n"},
        {"low/posix/b_posix.cpp", "#include \"platform/low/a.h\"\n"}},
       {"units include each other: low/a -> low/b -> low/a"}},
      {"round three units",
       {{"low/a.h", "#include \"platform/low/b.h\"\n"},
        {"low/b.h", "#include \"platform/low/c.h\"\n"},
        {"low/c.cpp", "#include \"platform/low/a.h\"\n"}},
       {"units include each other: low/a -> low/b -> low/c -> low/a"}},
      {"a room not listed",
       {{"other/d.h", ""}},
       {"other/d: its room is not in rooms.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path root = testsupport::MakeTempDir();
    fs::create_directories(root / "platform");
    std::ofstream(root / "platform" / "rooms.txt") << "# bottom up\nlow\nhigh\n.\n";
    for (const File& f : c.Files) {
      const fs::path path = root / "platform" / f.Path;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << f.Text;
    }
    EXPECT_EQ(OrderFaults(root), c.Faults);
    testsupport::RemoveTree(root.string());
  }
}

}  // namespace
