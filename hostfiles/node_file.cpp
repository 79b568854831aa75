#include "hostfiles/node_file.h"

#include "hostfiles/config.h"
#include "hostfiles/layouts.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "platform/dos/file_log.h"
#include "platform/process/process.h"

namespace hostfiles {

namespace {

constexpr const char* NodeFileName = "NODES.SL2";
// Tables of any node count the configuration can name are supported: record
// 32767 ends near 4 MiB, far inside a 32-bit position.
constexpr int32_t LastAddressableRecord = int32_t((UINT32_MAX - NodeRecordSize) / NodeRecordSize);

// A record number that names no position (negative, or one whose bytes would
// lie past a 32-bit position) is reported as the short transfer it would be,
// instead of wrapping onto another record.
bool PositionOf(int32_t n, FileErrorKind kind, uint32_t& position) {
  if (n < 0 || n > LastAddressableRecord) {
    ReportFileError(State.NodeFile, kind,
                    kind == FileErrorKind::Read ? platform::DosShortRead : platform::DosShortWrite);
    return false;
  }
  position = uint32_t(n) * NodeRecordSize;
  return true;
}

int OpenIn(const std::string& directory) {
  platform::AssignFile(State.NodeFile, directory + NodeFileName);
  return platform::OpenFile(State.NodeFile, State.FileOpenMode);
}

}  // namespace

int32_t NodeUserNumber(const NodeRecord& record) {
  return Get(record.Bytes, layout::Node::NodeUserNumber);
}

bool OpenNodeTable() {
  int inData = OpenIn(DataDirectory());
  if (inData != platform::DosOk) {
    // A table kept in the home directory alone is a layout of its own; any
    // other failure in the data directory may hide a table that is not used.
    std::string dataPath(platform::FileNameOf(State.NodeFile));
    if (inData != platform::DosFileNotFound)
      platform::LogOpenFailure(dataPath, State.FileOpenMode, "trying the home directory", inData);
    if (int inHome = OpenIn(State.BbsDirectory)) {
      if (inData == platform::DosFileNotFound)
        platform::LogOpenFailure(dataPath, State.FileOpenMode, "trying the home directory", inData);
      platform::LogOpenFailure(platform::FileNameOf(State.NodeFile), State.FileOpenMode, "",
                               inHome);
      return false;
    }
  }
  State.NodeFileOpen = true;
  if (int32_t(NodeRecordCount()) <= NodeCount()) {
    const NodeRecord zero;
    // Counted afresh: a partial last record is the first one overwritten.
    for (int32_t n = NodeRecordCount(); n <= NodeCount(); ++n) WriteNodeRecord(zero, n);
  }
  ReadNodeRecord(State.NodeScratch, NodeNumber());
  return true;
}

uint16_t NodeRecordCount() {
  uint32_t size = 0;
  int code = platform::FileSize(State.NodeFile, size);
  if (code != platform::DosOk) platform::IoFailureStop(code, State.NodeFile, "size query");
  // Saturated, so a huge table never counts as short and is never written over.
  uint32_t count = size / NodeRecordSize;
  return count > UINT16_MAX ? uint16_t(UINT16_MAX) : uint16_t(count);
}

void ReadNodeRecord(NodeRecord& buffer, int32_t n) {
  uint32_t position = 0;
  if (PositionOf(n, FileErrorKind::Read, position))
    ReadBytesAt(State.NodeFile, buffer.Bytes, position, NodeRecordSize);
}

void WriteNodeRecord(const NodeRecord& buffer, int32_t n) {
  uint32_t position = 0;
  if (PositionOf(n, FileErrorKind::Write, position))
    WriteBytesAt(State.NodeFile, buffer.Bytes, position, NodeRecordSize);
}

}  // namespace hostfiles
