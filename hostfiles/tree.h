// Ordered search trees kept inside the host's record files: every record
// carries its left and right child's record number, and a TreeHeader behind
// the FileHeader names the root. Read-only: search by key, walk in key order.
//
// A damaged file (or another node rewriting the tree under us) can link back
// to a record already met on the way. Such a link counts as no link: the walk
// and the search end as they would at a leaf and the program goes on, so no
// file can make them loop. Any depth is walked: the stack is on the heap.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

#include "hostfiles/layouts.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"

namespace hostfiles {

// The 12 bytes at file offset 12; only RootRecord is read.
struct TreeHeader {
  int32_t RootRecord = 0;
  uint8_t Unused[8] = {};
};

constexpr uint32_t TreeHeaderOffset = layout::TreeHeader::Offset;
// The bytes of every record before its key, which hold the links.
constexpr uint32_t TreeNodePrefixSize = layout::TreeNode::KeyOffset;
constexpr uint32_t TreeKeyOffset = layout::TreeNode::KeyOffset;

inline int32_t LeftLink(const uint8_t* record) { return Get(record, layout::TreeNode::LeftLink); }
inline int32_t RightLink(const uint8_t* record) { return Get(record, layout::TreeNode::RightLink); }

enum class CompareResult : uint8_t { Less = 0, Equal = 1, Greater = 2 };

// Compares the caller's key buffer with one record; both are whole buffers of
// the caller's record layout (the size the caller passed to TreeSearch).
using TreeComparator = CompareResult (*)(const uint8_t* key, const uint8_t* record);
// Receives each record (in the walk's shared buffer) and its record number.
using TreeVisitor = void (*)(const uint8_t* record, int32_t recordNumber, void* context);

TreeHeader ReadTreeHeader(SharedFile& file);
// 0 for an empty tree.
int32_t TreeRoot(SharedFile& file);

struct TreeSearchResult {
  int32_t Found = 0;
  int32_t Parent = 0;
  CompareResult Outcome = CompareResult::Less;
};

// `key` is `keySize` bytes (at least TreeNodePrefixSize), the caller's record
// buffer size. Records are read
// into a buffer of that size: a RecordSize above it reads only the part that
// fits, one below it leaves the rest zero. On Equal the record replaces the
// start of the key buffer (RecordSize bytes, at most keySize).
TreeSearchResult TreeSearch(SharedFile& file, uint8_t* key, uint32_t keySize,
                            TreeComparator compare);

// Left subtree, node, right subtree, with `buffer` (bufferSize bytes, read as
// in TreeSearch, except that bytes beyond a smaller RecordSize keep what the
// buffer held) shared by every level; a node with a left subtree is read
// again after it. Each record is visited at most once.
void WalkInOrder(SharedFile& file, uint8_t* buffer, uint32_t bufferSize, TreeVisitor visit,
                 void* context);

// The same walk with any callable taking (record, record number).
template <class Visit>
void WalkInOrder(SharedFile& file, uint8_t* buffer, uint32_t bufferSize, Visit&& visit) {
  using Callable = std::remove_reference_t<Visit>;
  WalkInOrder(
      file, buffer, bufferSize,
      [](const uint8_t* record, int32_t number, void* context) {
        (*static_cast<Callable*>(context))(record, number);
      },
      const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
}

}  // namespace hostfiles
