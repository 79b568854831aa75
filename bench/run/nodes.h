// Many nodes at once: the program listing a multinode host on 1, 4 and 16
// nodes started together, in rounds, each with a caller answering its
// pauses; then the same while a writer node updates headers and member
// records under its locks, as a DOS node under an emulator would; and one
// run on the host against the same run with the host configured single-node.
//
// Every lock a run meets is noted by libquorvex-lockwatch.so, preloaded into
// the program: a lock met is a wait of 9 ticks. The writer takes classic
// POSIX locks, whose owner a lock query names, and logs when it held what,
// so every wait is told to be the writer's or not.
#pragma once
#include <string>
#include <vector>

namespace wholerun {

struct ManyNodesSettings {
  std::string Program;    // the program run on every node
  std::string LockWatch;  // the preloaded library that notes the locks met
  std::string HostsRoot, Results;
  std::string Shape = "500x1000-nodes16";
  std::vector<int> NodeCounts = {1, 4, 16};
  int Rounds = 40;        // of every node count, with and without the writer
  bool CountCalls = true; // a round under strace per node count
};

void ManyNodes(const ManyNodesSettings& settings);

}  // namespace wholerun
