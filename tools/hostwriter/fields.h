// How the writer's records (ConfigFields, UserFields, ...) carry the fields
// of a host record's layout (hostfiles/layouts.h): a member bound to each
// field it holds, and More for a field no member holds. Writing a record and
// reading one from a description both walk the layout through these, so a
// field added to a layout is written and described with no edit here.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "hostfiles/layouts.h"
#include "tools/hostwriter/bytes.h"

namespace hostwriter {

using hostfiles::Field;
using hostfiles::FieldKind;

// Fields by name, each as the bytes it puts into the record: a number in
// its width, a text as its length byte and characters.
using MoreFields = std::map<std::string, Bytes, std::less<>>;

// A value as a field's bytes, and back.
Bytes EncodeNumber(const Field& field, int64_t value);
Bytes EncodeText(const Field& field, std::string_view text);
int64_t DecodeNumber(const Field& field, const Bytes& bytes);
std::string DecodeText(const Field& field, const Bytes& bytes);

// What a member holds, and so which kinds of field it may carry.
enum class Holds : uint8_t { Number, Text, ByteArray };

template <class Record>
struct Binding {
  std::string_view Field;
  Holds Holding;
  Bytes (*Get)(const Record&, const hostfiles::Field&);
  void (*Set)(Record&, const hostfiles::Field&, const Bytes&);
};

namespace detail {

template <class Record, class T>
Record OwnerOf(T Record::*);

template <class T>
constexpr Holds HoldingOf() {
  if constexpr (std::is_integral_v<T>) return Holds::Number;
  else if constexpr (std::is_same_v<T, std::string>) return Holds::Text;
  else {
    static_assert(std::is_same_v<std::remove_extent_t<T>, uint8_t>, "a member of another type");
    return Holds::ByteArray;
  }
}

template <class T>
Bytes EncodeMember(const T& value, const Field& field) {
  if constexpr (HoldingOf<T>() == Holds::Number) return EncodeNumber(field, int64_t(value));
  else if constexpr (HoldingOf<T>() == Holds::Text) return EncodeText(field, value);
  else return Bytes(std::begin(value), std::end(value));
}

template <class T>
void DecodeMember(T& value, const Field& field, const Bytes& bytes) {
  if constexpr (HoldingOf<T>() == Holds::Number) value = T(DecodeNumber(field, bytes));
  else if constexpr (HoldingOf<T>() == Holds::Text) value = DecodeText(field, bytes);
  else std::copy_n(bytes.begin(), std::min(bytes.size(), std::size(value)), std::begin(value));
}

}  // namespace detail

// Binds the member to the layout field named `field`.
template <auto Member>
constexpr auto Bind(std::string_view field) {
  using Record = decltype(detail::OwnerOf(Member));
  using T = std::remove_cvref_t<decltype(std::declval<Record&>().*Member)>;
  return Binding<Record>{
      field, detail::HoldingOf<T>(),
      [](const Record& r, const Field& f) { return detail::EncodeMember(r.*Member, f); },
      [](Record& r, const Field& f, const Bytes& b) { detail::DecodeMember(r.*Member, f, b); }};
}

constexpr bool CanHold(Holds holding, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return holding == Holds::Text;
    case FieldKind::Bytes: return holding == Holds::ByteArray;
    // A flag set is its 32 bits as a number, or its 4 bytes.
    case FieldKind::Flags: return holding != Holds::Text;
    default: return holding == Holds::Number;
  }
}

// Each binding names a field of the layout that its member can hold, and no
// field is bound twice.
template <class Record, size_t B, size_t N>
consteval bool BindsSoundly(const Binding<Record> (&bindings)[B], const Field (&fields)[N]) {
  for (size_t i = 0; i < B; ++i) {
    // By index and by copy, as in FieldOf: the sanitized build's null checks
    // on references into the table cannot be evaluated at compile time.
    bool found = false;
    for (size_t k = 0; k < N; ++k)
      if (Field f = fields[k]; f.Name == bindings[i].Field)
        found = CanHold(bindings[i].Holding, f.Kind);
    if (!found) return false;
    for (size_t j = 0; j < i; ++j)
      if (bindings[j].Field == bindings[i].Field) return false;
  }
  return true;
}

// A record's layout and the members that carry its fields.
template <class Record>
struct RecordSchema {
  std::span<const Field> Fields;
  std::span<const Binding<Record>> Bindings;

  const Binding<Record>* BindingOf(std::string_view field) const {
    for (const Binding<Record>& b : Bindings)
      if (b.Field == field) return &b;
    return nullptr;
  }
  const Field* FieldNamed(std::string_view name) const {
    for (const Field& f : Fields)
      if (f.Name == name) return &f;
    return nullptr;
  }
};

// The bytes `record` gives the field: its member's, or those in More; false
// when it gives none (the field's bytes are then left as they are).
template <class Record>
bool FieldBytes(const RecordSchema<Record>& schema, const Record& record, const Field& field,
                Bytes& bytes) {
  if (const Binding<Record>* b = schema.BindingOf(field.Name)) {
    bytes = b->Get(record, field);
    return true;
  }
  auto more = record.More.find(field.Name);
  if (more == record.More.end()) return false;
  bytes = more->second;
  return true;
}

template <class Record>
void SetField(const RecordSchema<Record>& schema, Record& record, const Field& field,
              const Bytes& bytes) {
  if (const Binding<Record>* b = schema.BindingOf(field.Name))
    b->Set(record, field, bytes);
  else
    record.More[std::string(field.Name)] = bytes;
}

// Writes every field `record` gives into `out` from `at` (the record's
// offset 0); `out` must reach past the layout's last field.
template <class Record>
void PutFields(Bytes& out, size_t at, const RecordSchema<Record>& schema, const Record& record) {
  Bytes bytes;
  for (const Field& field : schema.Fields)
    if (FieldBytes(schema, record, field, bytes))
      std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), field.Width),
                  out.begin() + long(at + field.Offset));
}

}  // namespace hostwriter
