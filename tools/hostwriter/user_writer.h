// NODES.SL2 and USER.SL2 with every field the program reads, in any size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/fields.h"

namespace hostwriter {

constexpr size_t NodeRecordSize = hostfiles::layout::Node::Size;
constexpr size_t FileHeaderSize = hostfiles::layout::FileHeader::Size;
// The room the program keeps for one user record.
constexpr size_t UserRecordRoom = hostfiles::layout::User::Size;

struct NodeFields {
  int32_t NodeUserNumber = 0;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<NodeFields> NodeSchema;

// One 128-byte record per entry. `size`, when not SIZE_MAX, cuts the table or
// pads it with zeros to exactly that many bytes (a partial last record included).
Bytes BuildNodes(const std::vector<NodeFields>& records, size_t size = SIZE_MAX);
bool WriteNodes(const std::string& path, const std::vector<NodeFields>& records,
                size_t size = SIZE_MAX, std::string* error = nullptr);

// The 12-byte header of every shared record file.
Bytes BuildFileHeader(uint16_t recordSize, uint32_t dataOffset);

struct UserFields {
  std::string UserName;         // room for 170 characters
  std::string CurrentSubboard;  // room for 10 characters
  uint8_t PageLength = 24;
  uint8_t DisplayMode = 0;
  uint8_t AccessFlags[4] = {};  // flag n in bit n mod 8 of byte n div 8
  int16_t AccessLevel = 10;
  uint8_t SecondLevel = 0;
  int16_t TimeLimit = 60;
  // Every byte the program does not read; a non-zero filler shows which
  // bytes a reader copied.
  uint8_t Filler = 0;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<UserFields> UserSchema;

// One record of `recordSize` bytes: fields past its end are cut, room past
// 256 bytes is filled with the filler.
Bytes BuildUserRecord(const UserFields& fields, uint16_t recordSize = UserRecordRoom);

struct UserFileLayout {
  uint16_t RecordSize = UserRecordRoom;
  uint32_t DataOffset = FileHeaderSize;  // bytes between the header and it are zeros
};

// Header, then record n (from 1) at (n - 1) * RecordSize + DataOffset. The
// header is written last, so a DataOffset below 12 still leaves it readable.
Bytes BuildUsers(const std::vector<UserFields>& users, const UserFileLayout& layout = {});
bool WriteUsers(const std::string& path, const std::vector<UserFields>& users,
                const UserFileLayout& layout = {}, std::string* error = nullptr);

}  // namespace hostwriter
