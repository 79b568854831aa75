#include "hostfiles/tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/process.h"

namespace hostfiles {

TreeHeader ReadTreeHeader(SharedFile& file) {
  uint8_t bytes[layout::TreeHeader::Size];
  ReadBytesAt(file.File, bytes, TreeHeaderOffset, sizeof bytes);
  TreeHeader header;
  header.RootRecord = Get(bytes, layout::TreeHeader::RootRecord);
  std::memcpy(header.Unused, bytes + End(layout::TreeHeader::RootRecord), sizeof header.Unused);
  return header;
}

int32_t TreeRoot(SharedFile& file) { return ReadTreeHeader(file).RootRecord; }

TreeSearchResult TreeSearch(SharedFile& file, uint8_t* key, uint32_t keySize,
                            TreeComparator compare) {
  TreeSearchResult result;
  if (keySize < TreeNodePrefixSize) return result;
  std::vector<uint8_t> record(keySize, 0);
  int32_t current = TreeRoot(file);
  int32_t lastVisited = 0;
  // Brent's cycle test: `marker` is a record passed earlier, moved to the
  // current one after 1, 2, 4, ... steps; meeting it again means a loop.
  int32_t marker = 0;
  uint64_t stepsSinceMark = 0, markInterval = 1;
  while (current != 0 && current != marker) {
    // A tree can be as deep as it has records: a stop must not wait for its end.
    platform::CheckSignals();
    ReadRecord(file, current, record.data(), keySize);
    result.Outcome = compare(key, record.data());
    lastVisited = current;
    int32_t next = 0;
    if (result.Outcome == CompareResult::Less) next = LeftLink(record.data());
    if (result.Outcome == CompareResult::Greater) next = RightLink(record.data());
    if (result.Outcome != CompareResult::Equal) result.Parent = lastVisited;
    if (++stepsSinceMark == markInterval) {
      marker = current;
      markInterval *= 2;
      stepsSinceMark = 0;
    }
    current = next;
  }
  result.Found = lastVisited;
  if (result.Outcome == CompareResult::Equal)
    std::memcpy(key, record.data(), std::min<uint32_t>(file.RecordSize, keySize));
  return result;
}

void WalkInOrder(SharedFile& file, uint8_t* buffer, uint32_t bufferSize, TreeVisitor visit,
                 void* context) {
  if (bufferSize < TreeNodePrefixSize) return;
  int32_t root = TreeRoot(file);
  if (root == 0) return;

  struct Pending {
    int32_t Number;
    bool ReadAgain;  // its left subtree was walked, so the buffer no longer holds it
  };
  std::vector<Pending> stack;
  std::unordered_set<int32_t> seen;

  // Reads down the chain of left links from n, stacking every record on it.
  auto descend = [&](int32_t n) {
    while (n != 0 && seen.insert(n).second) {
      platform::CheckSignals();
      ReadRecord(file, n, buffer, bufferSize);
      stack.push_back({n, false});
      int32_t left = LeftLink(buffer);
      if (left == 0 || seen.count(left)) break;
      stack.back().ReadAgain = true;
      n = left;
    }
  };

  descend(root);
  while (!stack.empty()) {
    // A walk of a million records must not keep a stop waiting for its end.
    platform::CheckSignals();
    Pending node = stack.back();
    stack.pop_back();
    if (node.ReadAgain) ReadRecord(file, node.Number, buffer, bufferSize);
    int32_t right = RightLink(buffer);
    visit(buffer, node.Number, context);
    descend(right);
  }
}

}  // namespace hostfiles
