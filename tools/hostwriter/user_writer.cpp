#include "tools/hostwriter/user_writer.h"

#include <algorithm>

namespace hostwriter {

Bytes BuildNodes(const std::vector<NodeFields>& records, size_t size) {
  Bytes table(records.size() * NodeRecordSize, 0);
  for (size_t i = 0; i < records.size(); ++i)
    Put32(table, i * NodeRecordSize + 4, uint32_t(records[i].NodeUserNumber));
  if (size != SIZE_MAX) table.resize(size, 0);
  return table;
}

bool WriteNodes(const std::string& path, const std::vector<NodeFields>& records, size_t size,
                std::string* error) {
  return WriteFile(path, BuildNodes(records, size), error);
}

Bytes BuildFileHeader(uint16_t recordSize, uint32_t dataOffset) {
  Bytes header(FileHeaderSize, 0);
  Put16(header, 2, recordSize);
  Put32(header, 4, dataOffset);
  return header;
}

Bytes BuildUserRecord(const UserFields& f, uint16_t recordSize) {
  Bytes rec(std::max<size_t>(recordSize, UserRecordRoom), f.Filler);
  PutString(rec, 17, 171, f.UserName);
  PutString(rec, 188, 11, f.CurrentSubboard);
  rec[199] = f.PageLength;
  rec[201] = f.DisplayMode;
  std::copy(std::begin(f.AccessFlags), std::end(f.AccessFlags), rec.begin() + 202);
  Put16(rec, 206, uint16_t(f.AccessLevel));
  rec[208] = f.SecondLevel;
  Put16(rec, 218, uint16_t(f.TimeLimit));
  rec.resize(recordSize);
  return rec;
}

Bytes BuildUsers(const std::vector<UserFields>& users, const UserFileLayout& layout) {
  size_t end = std::max<size_t>(FileHeaderSize, layout.DataOffset + users.size() * layout.RecordSize);
  Bytes file(end, 0);
  for (size_t i = 0; i < users.size(); ++i) {
    Bytes rec = BuildUserRecord(users[i], layout.RecordSize);
    std::copy(rec.begin(), rec.end(), file.begin() + layout.DataOffset + i * layout.RecordSize);
  }
  Bytes header = BuildFileHeader(layout.RecordSize, layout.DataOffset);
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

bool WriteUsers(const std::string& path, const std::vector<UserFields>& users,
                const UserFileLayout& layout, std::string* error) {
  return WriteFile(path, BuildUsers(users, layout), error);
}

}  // namespace hostwriter
