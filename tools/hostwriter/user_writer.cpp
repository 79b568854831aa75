/*
 * Builds the node table and the user file as byte buffers, and the file header that the tree
 * writer uses too. Binding tables tie struct members to layout fields by name; a schema joins a
 * layout with its table, and PutFields encodes one struct into a buffer through it. The Build
 * functions do the work without touching the disk, and the Write functions pass their result to
 * WriteFile.
 */
#include "tools/hostwriter/user_writer.h"

#include <algorithm>

namespace hostwriter {

namespace {

constexpr Binding<NodeFields> NodeBindings[] = {
    Bind<&NodeFields::NodeUserNumber>("NodeUserNumber"),
};
// A binding that does not fit the layout stops the build here, before any record is written with
// it.
static_assert(BindsSoundly(NodeBindings, hostfiles::layout::Node::Fields));

constexpr Binding<UserFields> UserBindings[] = {
    Bind<&UserFields::UserName>("UserName"),
    Bind<&UserFields::CurrentSubboard>("CurrentSubboard"),
    Bind<&UserFields::PageLength>("PageLength"),
    Bind<&UserFields::DisplayMode>("DisplayMode"),
    Bind<&UserFields::AccessFlags>("AccessFlags"),
    Bind<&UserFields::AccessLevel>("AccessLevel"),
    Bind<&UserFields::SecondLevel>("SecondLevel"),
    Bind<&UserFields::TimeLimit>("TimeLimit"),
};
static_assert(BindsSoundly(UserBindings, hostfiles::layout::User::Fields));

}  // namespace

const RecordSchema<NodeFields> NodeSchema{hostfiles::layout::Node::Fields, NodeBindings};
const RecordSchema<UserFields> UserSchema{hostfiles::layout::User::Fields, UserBindings};

Bytes BuildNodes(const std::vector<NodeFields>& records, size_t size) {
  Bytes table(records.size() * NodeRecordSize, 0);
  for (size_t i = 0; i < records.size(); ++i)
    PutFields(table, i * NodeRecordSize, NodeSchema, records[i]);
  if (size != SIZE_MAX) table.resize(size, 0);
  return table;
}

bool WriteNodes(const std::string& path, const std::vector<NodeFields>& records, size_t size,
                std::string* error) {
  return WriteFile(path, BuildNodes(records, size), error);
}

Bytes BuildFileHeader(uint16_t recordSize, uint32_t dataOffset) {
  using Header = hostfiles::layout::FileHeader;
  Bytes header(FileHeaderSize, 0);
  Put(header.data(), Header::RecordSize, recordSize);
  Put(header.data(), Header::DataOffset, dataOffset);
  return header;
}

Bytes BuildUserRecord(const UserFields& f, uint16_t recordSize) {
  // The buffer holds at least a full user record, so every field can be encoded before the cut: a
  // recordSize of 100 keeps the first 100 of 256 bytes.
  Bytes rec(std::max<size_t>(recordSize, UserRecordRoom), f.Filler);
  PutFields(rec, 0, UserSchema, f);
  rec.resize(recordSize);
  return rec;
}

Bytes BuildUsers(const std::vector<UserFields>& users, const UserFileLayout& layout) {
  // With no users and a DataOffset below the header size, the file is still as long as the header.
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
