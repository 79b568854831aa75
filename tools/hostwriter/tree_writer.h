// Tree-indexed record files: FileHeader, TreeHeader and records whose links
// form the tree. Balanced trees for ordinary hosts, raw link layouts (chains,
// cycles, links anywhere) for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostfiles/layouts.h"
#include "tools/hostwriter/bytes.h"

namespace hostwriter {

constexpr size_t TreeKeyAt = hostfiles::layout::TreeNode::KeyOffset;

struct TreeFile {
  uint16_t RecordSize = 0;
  uint32_t DataOffset = 24;
  int32_t Root = 0;
  // Record 1 first. Each is cut or zero-padded to RecordSize when written.
  std::vector<Bytes> Records;
};

// A record of `size` zero bytes with a length-prefixed key at TreeKeyAt.
Bytes KeyedRecord(size_t size, std::string_view key);
// The record's LeftLink and RightLink (a record too short keeps what fits).
void SetLinks(Bytes& record, int32_t left, int32_t right);

// The records, given in key order, as a balanced tree stored breadth-first:
// record 1 is the root, so the file's order is not the key order. When
// `numbers` is given it receives the record number of each key-order index.
TreeFile BalancedTree(uint16_t recordSize, uint32_t dataOffset, std::vector<Bytes> inKeyOrder,
                      std::vector<int32_t>* numbers = nullptr);

enum class ChainSide : uint8_t { Left, Right };
// Record i links to record i + 1 on one side only; record 1 is the root. For a
// valid tree, a right chain takes records in key order, a left chain in
// reverse key order.
TreeFile ChainTree(uint16_t recordSize, uint32_t dataOffset, std::vector<Bytes> records,
                   ChainSide side);

// FileHeader, TreeHeader, then the records from DataOffset.
Bytes BuildTreeFile(const TreeFile& tree);
bool WriteTreeFile(const std::string& path, const TreeFile& tree, std::string* error = nullptr);

}  // namespace hostwriter
