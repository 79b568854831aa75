/*
 * Builds record files whose records form a tree through left and right link fields. BalancedTree
 * and ChainTree set the links and the root of a TreeFile in memory; BuildTreeFile lays it out as
 * bytes and WriteTreeFile puts them on disk. Links and the root are record numbers counted from 1,
 * so 0 means no child or, for the root, an empty tree.
 */
#include "tools/hostwriter/tree_writer.h"

#include <algorithm>
#include <deque>

#include "hostfiles/records.h"
#include "tools/hostwriter/user_writer.h"

namespace hostwriter {

// Works in a buffer with room for the length byte and the whole key, then cuts it to `size`, so a
// record too short for the key ends inside it.
Bytes KeyedRecord(size_t size, std::string_view key) {
  Bytes record(std::max(size, TreeKeyAt + 1 + key.size()), 0);
  hostfiles::PutPString(record.data() + TreeKeyAt, key.size() + 1, key);
  record.resize(size);
  return record;
}

void SetLinks(Bytes& record, int32_t left, int32_t right) {
  using Node = hostfiles::layout::TreeNode;
  // Both links are encoded here first and copied byte by byte, since a short record may end in the
  // middle of one.
  uint8_t links[Node::KeyOffset] = {};
  Put(links, Node::LeftLink, left);
  Put(links, Node::RightLink, right);
  for (size_t i = Node::LeftLink.Offset; i < End(Node::RightLink) && i < record.size(); ++i)
    record[i] = links[i];
}

TreeFile BalancedTree(uint16_t recordSize, uint32_t dataOffset, std::vector<Bytes> inKeyOrder,
                      std::vector<int32_t>* numbers) {
  TreeFile tree;
  tree.RecordSize = recordSize;
  tree.DataOffset = dataOffset;
  const size_t n = inKeyOrder.size();
  if (numbers) numbers->assign(n, 0);
  if (n == 0) return tree;

  // Breadth-first over key ranges [low, high): the middle key of each range
  // is the next record, the halves of the range are its children.
  struct Range {
    size_t Low, High;
    size_t Parent;  // record index of the parent; n for the root
    bool IsLeft;
  };
  std::vector<int32_t> left(n, 0), right(n, 0);
  std::deque<Range> queue{{0, n, n, false}};
  while (!queue.empty()) {
    Range r = queue.front();
    queue.pop_front();
    // With four records, [0, 4) takes index 2 as record 1, [0, 2) takes 1 as record 2, [3, 4)
    // takes 3 as record 3 and [0, 1) takes 0 as record 4, so `numbers` becomes 4, 2, 1, 3.
    size_t middle = r.Low + (r.High - r.Low) / 2;
    size_t index = tree.Records.size();
    int32_t number = int32_t(index + 1);
    tree.Records.push_back(std::move(inKeyOrder[middle]));
    if (numbers) (*numbers)[middle] = number;
    // A child gets its number only when its range leaves the queue, so the parent's link is filled
    // in from here.
    if (r.Parent != n) (r.IsLeft ? left : right)[r.Parent] = number;
    if (middle > r.Low) queue.push_back({r.Low, middle, index, true});
    if (middle + 1 < r.High) queue.push_back({middle + 1, r.High, index, false});
  }
  for (size_t i = 0; i < n; ++i) {
    tree.Records[i].resize(recordSize, 0);
    SetLinks(tree.Records[i], left[i], right[i]);
  }
  tree.Root = 1;
  return tree;
}

TreeFile ChainTree(uint16_t recordSize, uint32_t dataOffset, std::vector<Bytes> records,
                   ChainSide side) {
  TreeFile tree;
  tree.RecordSize = recordSize;
  tree.DataOffset = dataOffset;
  tree.Records = std::move(records);
  for (size_t i = 0; i < tree.Records.size(); ++i) {
    tree.Records[i].resize(recordSize, 0);
    // Three records get the links 2, 3 and 0.
    int32_t next = i + 1 < tree.Records.size() ? int32_t(i + 2) : 0;
    SetLinks(tree.Records[i], side == ChainSide::Left ? next : 0,
             side == ChainSide::Right ? next : 0);
  }
  tree.Root = tree.Records.empty() ? 0 : 1;
  return tree;
}

Bytes BuildTreeFile(const TreeFile& tree) {
  using Header = hostfiles::layout::TreeHeader;
  const size_t headers = Header::Offset + Header::Size;
  size_t end = std::max<size_t>(headers, tree.DataOffset + tree.Records.size() * tree.RecordSize);
  Bytes file = BuildFileHeader(tree.RecordSize, tree.DataOffset);
  file.resize(end, 0);
  Put(file.data() + Header::Offset, Header::RootRecord, tree.Root);
  for (size_t i = 0; i < tree.Records.size(); ++i) {
    const Bytes& record = tree.Records[i];
    size_t at = tree.DataOffset + i * tree.RecordSize;
    std::copy_n(record.begin(), std::min<size_t>(record.size(), tree.RecordSize),
                file.begin() + long(at));
  }
  return file;
}

bool WriteTreeFile(const std::string& path, const TreeFile& tree, std::string* error) {
  return WriteFile(path, BuildTreeFile(tree), error);
}

}  // namespace hostwriter
