#include "hostfiles/tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/process/process.h"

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

namespace {

// Record numbers met by a walk: one bit each up to a bound that no real tree
// reaches, a set for any beyond it, which only a damaged link names.
struct VisitedRecords {
  static constexpr uint32_t BitBound = 1u << 22;
  std::vector<uint64_t> Bits;
  std::unordered_set<int32_t> Beyond;
};

bool WasVisited(const VisitedRecords& v, int32_t n) {
  uint32_t u = uint32_t(n);
  if (u >= VisitedRecords::BitBound) return v.Beyond.count(n) != 0;
  return u / 64 < v.Bits.size() && (v.Bits[u / 64] >> (u % 64) & 1);
}

// True when n had not been visited before.
bool MarkVisited(VisitedRecords& v, int32_t n) {
  uint32_t u = uint32_t(n);
  if (u >= VisitedRecords::BitBound) return v.Beyond.insert(n).second;
  if (u / 64 >= v.Bits.size()) v.Bits.resize(std::max<size_t>(u / 64 + 1, 2 * v.Bits.size()), 0);
  uint64_t bit = uint64_t(1) << (u % 64);
  if (v.Bits[u / 64] & bit) return false;
  v.Bits[u / 64] |= bit;
  return true;
}

}  // namespace

TreeSearchResult TreeSearch(SharedFile& file, uint8_t* key, uint32_t keySize,
                            TreeComparator compare) {
  TreeSearchResult result;
  if (keySize < TreeNodePrefixSize) return result;
  // Callers' record buffers are small: the record lives on the stack.
  uint8_t local[512];
  std::vector<uint8_t> large;
  uint8_t* record = local;
  if (keySize > sizeof local) {
    large.assign(keySize, 0);
    record = large.data();
  } else {
    std::memset(local, 0, keySize);
  }
  int32_t current = TreeRoot(file);
  int32_t lastVisited = 0;
  // Brent's cycle test: `marker` is a record passed earlier, moved to the
  // current one after 1, 2, 4, ... steps; meeting it again means a loop.
  int32_t marker = 0;
  uint64_t stepsSinceMark = 0, markInterval = 1;
  while (current != 0 && current != marker) {
    // A tree can be as deep as it has records: a stop must not wait for its end.
    platform::CheckSignals();
    ReadRecord(file, current, record, keySize);
    result.Outcome = compare(key, record);
    lastVisited = current;
    int32_t next = 0;
    if (result.Outcome == CompareResult::Less) next = LeftLink(record);
    if (result.Outcome == CompareResult::Greater) next = RightLink(record);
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
    std::memcpy(key, record, std::min<uint32_t>(file.RecordSize, keySize));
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
  VisitedRecords seen;

  // Reads down the chain of left links from n, stacking every record on it.
  auto descend = [&](int32_t n) {
    while (n != 0 && MarkVisited(seen, n)) {
      platform::CheckSignals();
      ReadRecord(file, n, buffer, bufferSize);
      stack.push_back({n, false});
      int32_t left = LeftLink(buffer);
      if (left == 0 || WasVisited(seen, left)) break;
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
