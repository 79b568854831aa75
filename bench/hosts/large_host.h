// Large hosts (single-node unless asked) for measuring whole runs: thousands of subboards
// whose member files are hard links to a few shared trees, the caller at the
// deepest level of every tree, a page every 20 lines and no limit that could
// end the run. The same host can be read by the I/O floor, which takes the
// records' directories as plain relative prefixes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace benchhosts {

struct LargeHostShape {
  int Subboards = 5000;
  int Members = 65535;
  // Every name on disk in lower case, while the records name them in upper
  // case: the program must find them without regard to case.
  bool LowerCaseOnDisk = false;
  // Directories written "DATA\", "MSG\042\" as DOS hosts keep them, rather
  // than "DATA/", "MSG/042/".
  bool Backslashes = false;
  // Above 1 the program locks and the floor refuses the host. Such a host is
  // laid out as a multinode one is: a directory per node (NodeDirectory)
  // whose CONFIG.SL2 names its node, the shared files reached from there
  // through "..", and every subboard's member file a file of its own.
  int NodeCount = 1;
};

// Where node `node` (1 to NodeCount) of a multinode host runs.
std::string NodeDirectory(int node);
// On a multinode host, where the same files are configured as a single-node
// host's (NodeCount 1): the same run without locks, to compare with.
constexpr const char* SingleNodeDirectory = "SINGLE";
// Every directory of the host a run can start in: the host itself for a
// single-node host; each node's and the single-node one on a multinode host.
std::vector<std::string> RunDirectories(const LargeHostShape& shape);

// "5000x65535", with "-lower", "-dos" and "-nodes4" for the variants. A
// multinode host keeps its member files whole, so it is kept below 1 GiB of them.
std::string ShapeName(const LargeHostShape& shape);
bool ParseShape(std::string_view name, LargeHostShape& shape, std::string* why = nullptr);

// The caller's pages: the header takes rows 1 and 3, the region rows 4 to 24.
constexpr int LinesPerPage = 20;
// Pauses a listing of `listed` lines meets: one before every 20th line.
inline int PausesFor(int listed) { return listed / LinesPerPage; }

// Subboard `index` of the listing (0-based, in name order) as the records and
// its base header describe it.
struct GeneratedSubboard {
  std::string Name;
  std::string Path;  // the DOS prefix the record holds (from a node's directory on a multinode host)
  std::string Description;
  std::string SubSysop;
  int16_t MinLevel = 0;
  uint32_t RequiredFlags = 0;
  int32_t MessageCount = 0;
  int32_t HighMessage = 0;
  int MemberFile = 0;  // the member tree its .MBR is a link to (a copy of, on a multinode host)
};
GeneratedSubboard SubboardAt(const LargeHostShape& shape, int index);
// Where subboard `index`'s files lie on disk, relative to the host's
// directory, without the extension: "MSG/000/ART00".
std::string BaseFileStem(const LargeHostShape& shape, int index);
int MemberFileCount(const LargeHostShape& shape);

// The caller's UserName as USER.SL2 holds it (mixed case), its key-order
// index in every member tree, and its LastRead in shared member file `file`.
std::string CallerName(const LargeHostShape& shape);
int CallerMemberIndex(const LargeHostShape& shape);
int32_t CallerLastRead(int file);

// Writes the host under `dir` (created when missing; files from another
// shape are not removed).
bool WriteLargeHost(const std::string& dir, const LargeHostShape& shape,
                    std::string* error = nullptr);

// The host under root/ShapeName(shape), written once and reused as long as
// the stamp it was written with still matches. Empty, with `error`, on failure.
std::string CachedLargeHost(const std::string& root, const LargeHostShape& shape,
                            std::string* error = nullptr);

}  // namespace benchhosts
