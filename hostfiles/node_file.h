// The node table NODES.SL2: one 128-byte record per node, no header.
#pragma once
#include <cstdint>

#include "hostfiles/layouts.h"

namespace hostfiles {

constexpr uint32_t NodeRecordSize = layout::Node::Size;

struct NodeRecord {
  uint8_t Bytes[NodeRecordSize] = {};
};
int32_t NodeUserNumber(const NodeRecord& record);

// Data directory, then the BBS home directory; never created. Extends the
// table with zeroed records up to and including NodeCount.
bool OpenNodeTable();
uint16_t NodeRecordCount();
void ReadNodeRecord(NodeRecord& buffer, int32_t n);
void WriteNodeRecord(const NodeRecord& buffer, int32_t n);

}  // namespace hostfiles
