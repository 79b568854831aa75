/*
 * Converts single values to and from the bytes of a layout field. The member bindings in the
 * header call these functions, so numbers and texts take the same form whether they come from a
 * member or are decoded into one.
 */
#include "tools/hostwriter/fields.h"

#include "hostfiles/records.h"

namespace hostwriter {

Bytes EncodeNumber(const Field& field, int64_t value) {
  Bytes bytes(field.Width, 0);
  switch (field.Width) {
    case 1: bytes[0] = uint8_t(value); break;
    case 2: hostfiles::PutU16(bytes.data(), uint16_t(value)); break;
    case 4: hostfiles::PutU32(bytes.data(), uint32_t(value)); break;
    default: break;
  }
  return bytes;
}

Bytes EncodeText(const Field& field, std::string_view text) {
  Bytes bytes(field.Width, 0);
  hostfiles::PutPString(bytes.data(), bytes.size(), text);
  // Drops the unused room, so "AB" gives three bytes: the length 2 and two characters.
  bytes.resize(field.Width == 0 ? 0 : 1 + size_t(bytes[0]));
  return bytes;
}

int64_t DecodeNumber(const Field& field, const Bytes& bytes) {
  Bytes whole(bytes);
  // Missing trailing bytes count as zero and surplus ones are dropped, so the reads below see the
  // field's full width.
  whole.resize(field.Width, 0);
  const uint8_t* p = whole.data();
  switch (field.Kind) {
    case FieldKind::Byte: return p[0];
    case FieldKind::Int16: return hostfiles::GetI16(p);
    case FieldKind::UInt16: return hostfiles::GetU16(p);
    case FieldKind::Int32: return hostfiles::GetI32(p);
    case FieldKind::UInt32:
    case FieldKind::Flags: return hostfiles::GetU32(p);
    default: return 0;
  }
}

std::string DecodeText(const Field& field, const Bytes& bytes) {
  return hostfiles::GetPString(bytes.data(), std::min<size_t>(bytes.size(), field.Width));
}

}  // namespace hostwriter
