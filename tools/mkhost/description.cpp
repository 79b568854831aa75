/*
 * Turns a JSON description of a host into a HostDescription, checking keys, types, ranges and
 * paths and stopping at the first failure with a message that says where it is. The readers share
 * one Reader for that message and are handed the JSON path of what they read, so nested errors
 * name their full place. Record fields follow the hostwriter schemas: one layout supplies the
 * accepted keys, the ranges and the stored bytes. Sections are read in a fixed order because later
 * ones use earlier ones: paths need the drives, default nodes need the configuration, node
 * directories need both and the subboards and order file too.
 */
#include "tools/mkhost/description.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "hostfiles/records.h"
#include "platform/text/ascii.h"

namespace mkhost {

namespace {

using nlohmann::json;
using namespace hostwriter;

// Keeps the first failure; the readers stop as soon as one is known.
struct Reader {
  // Empty means that nothing has failed yet.
  std::string Error;
  // The result is false in every case, so a reader can report and leave in one statement. A later
  // call cannot replace the message, which therefore names the earliest problem.
  bool Fail(const std::string& where, const std::string& why) {
    if (Error.empty()) Error = where + ": " + why;
    return false;
  }
};

// The path is empty at the top level, where the key stands alone: "users", but "config.version"
// one level down.
std::string Field(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
// Indexes count from 0 as in the JSON list, so the third user is "users[2]".
std::string Item(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs before an object's fields are looked up: the other readers only search for keys they know,
// so a misspelt key would otherwise be ignored and its default used in silence. It also
// establishes that the value is an object at all.
bool Known(Reader& r, const json& object, const std::string& path,
           const std::vector<std::string>& keys) {
  if (!object.is_object()) return r.Fail(path.empty() ? "description" : path, "must be an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A "comment" key is accepted in any object checked here, with a value of any type, since JSON
    // has no comments of its own.
    if (it.key() == "comment") continue;
    if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
      return r.Fail(Field(path, it.key()), "unknown field");
  }
  return true;
}

// Takes whole numbers only: 24.0 is a float to the parser and is refused. The caller must pass a
// high of at least 0, because it is compared as an unsigned number below. On failure out may
// already hold the rejected value.
bool IntegerValue(Reader& r, const json& value, const std::string& where, int64_t low,
                  int64_t high, int64_t& out) {
  std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  // true and false stand for 1 and 0 wherever the range holds both, so a byte such as Listed can
  // be given either way.
  if (value.is_boolean() && low <= 0 && high >= 1) {
    out = value.get<bool>() ? 1 : 0;
    return true;
  }
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    // Compared before the conversion: a number above the int64_t maximum would turn negative in
    // out and the message would show the wrong value.
    if (u > uint64_t(high)) return r.Fail(where, std::to_string(u) + " is not " + range);
    out = int64_t(u);
  } else if (value.is_number_integer()) {
    out = value.get<int64_t>();
  } else {
    return r.Fail(where, "must be an integer " + range);
  }
  // Still needed after the unsigned branch, which has tested only the upper end; a low above 0 is
  // enforced here.
  if (out < low || out > high) return r.Fail(where, std::to_string(out) + " is not " + range);
  return true;
}

// An absent field keeps its default.
template <class T>
bool Integer(Reader& r, const json& object, const std::string& path, const char* key, T& out,
             int64_t low = std::numeric_limits<T>::min(),
             int64_t high = int64_t(std::numeric_limits<T>::max())) {
  // The default bounds are those of T. A 64-bit unsigned T has to be given its own high, as its
  // maximum does not fit int64_t; the file sizes pass 1 << 20.
  auto it = object.find(key);
  if (it == object.end()) return true;
  int64_t value = 0;
  if (!IntegerValue(r, *it, Field(path, key), low, high, value)) return false;
  // The value goes through an int64_t so that out is assigned only after the check; a rejected
  // number leaves the default in place.
  out = T(value);
  return true;
}

// JSON text is UTF-8; host strings are bytes. Each character up to U+00FF
// becomes the byte of its number, so "\u00b3" writes the code page byte B3.
bool HostBytes(Reader& r, const std::string& utf8, const std::string& where, std::string& out) {
  // On failure out holds the characters converted so far, so callers use it only when the result
  // is true.
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = uint8_t(utf8[i]);
    if (c < 0x80) {
      out += char(c);
      // Two-byte UTF-8 keeps the top bits in the first byte and six bits in the second. U+00B3
      // arrives as C2 B3: (02 << 6) | 33 is B3 hex. The largest first byte taken is C3, since C3
      // BF is U+00FF and C4 already starts U+0100.
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() && c <= 0xC3) {
      out += char(((c & 0x1F) << 6) | (uint8_t(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      return r.Fail(where, "characters above U+00FF cannot be stored (use \\u0000 to \\u00ff "
                           "for the host's byte values)");
    }
  }
  return true;
}

bool TextValue(Reader& r, const json& value, const std::string& where, size_t max,
               std::string& out) {
  if (!value.is_string()) return r.Fail(where, "must be a string");
  std::string bytes;
  if (!HostBytes(r, value.get<std::string>(), where, bytes)) return false;
  if (bytes.size() > max)
    return r.Fail(where, Quoted(bytes) + " is longer than " + std::to_string(max) + " characters");
  out = bytes;
  return true;
}

// An absent key succeeds and leaves out at its default, as Integer does.
bool Text(Reader& r, const json& object, const std::string& path, const char* key, size_t max,
          std::string& out) {
  auto it = object.find(key);
  return it == object.end() || TextValue(r, *it, Field(path, key), max, out);
}

// Each entry is checked against 0 to 31 before FlagBits sees the list, because the set has just 32
// bits. A given list replaces the default set as a whole; flags are not added to it.
bool FlagsValue(Reader& r, const json& value, const std::string& where, uint32_t& out) {
  if (!value.is_array()) return r.Fail(where, "must be a list of flag numbers from 0 to 31");
  std::vector<int> flags;
  for (size_t i = 0; i < value.size(); ++i) {
    int64_t n = 0;
    if (!IntegerValue(r, value[i], Item(where, i), 0, 31, n)) return false;
    flags.push_back(int(n));
  }
  out = FlagBits(flags);
  return true;
}

// Where a description names a field otherwise than by the field's name with
// a small first letter ("nodeNumber" for NodeNumber).
struct Spelling {
  // Matched against the layout's field name alone, without the record it belongs to. An entry
  // therefore applies to every schema that has a field of that name.
  std::string_view FieldName;
  std::string_view Key;
  std::string_view Group = {};  // the object holding the key, when not the record's own
  size_t Longest = 0;           // a text: the longest taken, when not the field's room
  std::string_view Items = {};  // a list of bytes: what it holds, for its message
};

// Fields not listed here use the rule in KeyOf. KeyOf, GroupOf and FieldValue all consult this
// table, so changing an entry changes the accepted keys and the lookup together.
constexpr Spelling Spellings[] = {
    {.FieldName = "ConfigVersion", .Key = "version"},
    {.FieldName = "StatusFlagA", .Key = "A", .Group = "statusFlags"},
    {.FieldName = "StatusFlagN", .Key = "N", .Group = "statusFlags"},
    {.FieldName = "StatusFlagC", .Key = "C", .Group = "statusFlags"},
    {.FieldName = "StatusFlagS", .Key = "S", .Group = "statusFlags"},
    {.FieldName = "StatusFlagI", .Key = "I", .Group = "statusFlags"},
    {.FieldName = "ColourBytes", .Key = "colours", .Items = "attribute bytes"},
    {.FieldName = "UserName", .Key = "name"},
    {.FieldName = "NodeUserNumber", .Key = "userNumber"},
    // The host keeps a member name's first 25 characters; a longer one is cut.
    {.FieldName = "MemberName", .Key = "name", .Longest = 255},
};

// Null means that the field has no special spelling, which is the ordinary case.
const Spelling* SpellingOf(const hostfiles::Field& field) {
  for (const Spelling& s : Spellings)
    if (s.FieldName == field.Name) return &s;
  return nullptr;
}

// Without a table entry only the first letter changes: PageLength is read from "pageLength".
// Adding 0x20 turns an ASCII capital into its small letter.
std::string KeyOf(const hostfiles::Field& field) {
  if (const Spelling* s = SpellingOf(field)) return std::string(s->Key);
  std::string key(field.Name);
  if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z') key[0] = char(key[0] + 0x20);
  return key;
}

std::string_view GroupOf(const hostfiles::Field& field) {
  const Spelling* s = SpellingOf(field);
  return s ? s->Group : std::string_view();
}

// The keys of a record's object: each field's, a group once, then `others`.
std::vector<std::string> RecordKeys(std::span<const hostfiles::Field> fields,
                                    std::initializer_list<const char*> others = {}) {
  std::vector<std::string> keys;
  for (const hostfiles::Field& f : fields) {
    // Fields of one group all yield the group's name, and the search below keeps it from being
    // listed again: the five status flags add the single key "statusFlags".
    std::string key = GroupOf(f).empty() ? KeyOf(f) : std::string(GroupOf(f));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  keys.insert(keys.end(), others.begin(), others.end());
  return keys;
}

// The keys of the fields inside a group's object.
std::vector<std::string> GroupKeys(std::span<const hostfiles::Field> fields,
                                   std::string_view group) {
  std::vector<std::string> keys;
  for (const hostfiles::Field& f : fields)
    if (GroupOf(f) == group) keys.push_back(KeyOf(f));
  return keys;
}

// Both ends are included.
struct IntegerRange {
  int64_t Low, High;
};

// FieldValue asks only for kinds that are plain numbers; texts, flag sets and byte lists have been
// handled by then. The default is thus the range of a one-byte number, 0 to 255.
IntegerRange RangeOf(hostfiles::FieldKind kind) {
  switch (kind) {
    case hostfiles::FieldKind::Int16: return {INT16_MIN, INT16_MAX};
    case hostfiles::FieldKind::UInt16: return {0, UINT16_MAX};
    case hostfiles::FieldKind::Int32: return {INT32_MIN, INT32_MAX};
    case hostfiles::FieldKind::UInt32: return {0, UINT32_MAX};
    default: return {0, UINT8_MAX};
  }
}

// One field's value, range-checked by its kind (a text against the field's
// room), as the bytes it puts into the record.
bool FieldValue(Reader& r, const json& value, const std::string& where,
                const hostfiles::Field& field, Bytes& bytes) {
  using hostfiles::FieldKind;
  // Null for most fields, so each use below tests it before looking at Longest or Items.
  const Spelling* spelling = SpellingOf(field);
  switch (field.Kind) {
    case FieldKind::Text: {
      std::string text;
      // Unless the table sets another limit, one byte of the field's width is not available for
      // characters: a width of 26 takes 25.
      size_t longest = spelling && spelling->Longest ? spelling->Longest : field.Width - 1;
      if (!TextValue(r, value, where, longest, text)) return false;
      bytes = EncodeText(field, text);
      return true;
    }
    case FieldKind::Flags: {
      uint32_t bits = 0;
      if (!FlagsValue(r, value, where, bits)) return false;
      bytes = EncodeNumber(field, bits);
      return true;
    }
    case FieldKind::Bytes: {
      std::string items(spelling && !spelling->Items.empty() ? spelling->Items : "bytes");
      // The count must match exactly. A short list is refused rather than filled up, and the check
      // also keeps value[i] below within the array.
      if (!value.is_array() || value.size() != field.Width)
        return r.Fail(where, "must be a list of " + std::to_string(field.Width) + " " + items);
      bytes.assign(field.Width, 0);
      for (size_t i = 0; i < field.Width; ++i) {
        int64_t v = 0;
        if (!IntegerValue(r, value[i], Item(where, i), 0, 255, v)) return false;
        bytes[i] = uint8_t(v);
      }
      return true;
    }
    default: {
      IntegerRange range = RangeOf(field.Kind);
      int64_t v = 0;
      if (!IntegerValue(r, value, where, range.Low, range.High, v)) return false;
      bytes = EncodeNumber(field, v);
      return true;
    }
  }
}

// Every field of the record's layout that the object gives; an absent one
// keeps the record's default.
template <class Record>
bool ReadFields(Reader& r, const json& object, const std::string& path,
                const RecordSchema<Record>& schema, Record& out) {
  // Walks the schema, not the object, so keys the schema lacks go unnoticed here; callers run
  // Known first. Fields are stored one by one, and a failure leaves those already set in out.
  for (const hostfiles::Field& field : schema.Fields) {
    const json* holder = &object;
    std::string where = path;
    if (std::string_view group = GroupOf(field); !group.empty()) {
      auto it = object.find(group);
      // An absent group leaves all its fields at their defaults, just as an absent key does.
      if (it == object.end()) continue;
      where = Field(path, group);
      // Checked before the lookup, which needs an object. It is repeated for each field of the
      // group, with the same outcome every time.
      if (!Known(r, *it, where, GroupKeys(schema.Fields, group))) return false;
      holder = &*it;
    }
    auto value = holder->find(KeyOf(field));
    if (value == holder->end()) continue;
    Bytes bytes;
    if (!FieldValue(r, *value, Field(where, KeyOf(field)), field, bytes)) return false;
    // The value is handed over in record form, so fields with a member in Record and those kept in
    // its More list take the same route.
    SetField(schema, out, field, bytes);
  }
  return true;
}

// Strict, unlike IntegerValue: 0 and 1 are refused here.
bool Boolean(Reader& r, const json& object, const std::string& path, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return r.Fail(Field(path, key), "must be true or false");
  out = it->get<bool>();
  return true;
}

// `false` leaves a file out; an object (or absence) describes it.
bool Presence(Reader& r, const json& value, const std::string& where, bool& present,
              const char* what = "an object") {
  // Settles only the boolean cases. true is refused because it does not say what the file should
  // hold. Any other value sets present and succeeds, and the caller must still check its type.
  if (value.is_boolean()) {
    if (value.get<bool>()) return r.Fail(where, std::string("must be false (no file) or ") + what);
    present = false;
    return true;
  }
  present = true;
  return true;
}

// A list of records, or false for no file. `list` stays null when the field
// is absent (defaults apply) or false.
bool RecordList(Reader& r, const json& description, const char* key, bool& present,
                const json*& list) {
  auto it = description.find(key);
  if (it == description.end()) return true;
  if (it->is_array()) {
    list = &*it;
    return true;
  }
  if (!Presence(r, *it, key, present, "a list of records")) return false;
  // An array has been dealt with above, so present is true here only for a value of a wrong type,
  // such as a number or an object.
  return present ? r.Fail(key, "must be false (no file) or a list of records") : true;
}

// Reads the optional record size and data offset of one file. Either may be given alone; the other
// keeps the value the caller passed in.
bool FileLayout(Reader& r, const json& object, const std::string& path, const char* key,
                uint16_t& recordSize, uint32_t& dataOffset) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  const std::string where = Field(path, key);
  return Known(r, *it, where, {"recordSize", "dataOffset"}) &&
         Integer(r, *it, where, "recordSize", recordSize) &&
         Integer(r, *it, where, "dataOffset", dataOffset);
}

bool DosPrefix(Reader& r, const DriveRoots& drives, const std::string& prefix,
               const std::string& where) {
  // An empty prefix is accepted without asking HostFilePath.
  if (prefix.empty()) return true;
  std::string native, why;
  if (!HostFilePath(drives, prefix + "X", native, why))
    return r.Fail(where, Quoted(prefix) + ": " + why);
  return true;
}

// "drives": {"C": "."}: each drive letter's root, relative to OUTDIR.
bool ReadDrives(Reader& r, const json& description, HostDescription& host) {
  // Has to come before the readers that check DOS paths, since they resolve drive letters through
  // host.Drives.
  auto it = description.find("drives");
  if (it == description.end()) return true;
  if (!it->is_object())
    return r.Fail("drives", "must be an object of drive letters and directories under OUTDIR");
  for (auto drive = it->begin(); drive != it->end(); ++drive) {
    const std::string where = Field("drives", drive.key());
    if (drive.key() == "comment") continue;
    // A key that is not exactly one character long becomes 0, which the range test then refuses.
    char letter = platform::UpcaseAsciiChar(drive.key().size() == 1 ? drive.key()[0] : 0);
    if (letter < 'A' || letter > 'Z') return r.Fail(where, "must be a drive letter from A to Z");
    // JSON keys differ by case but drive letters do not: "c" and "C" both arrive here as C, and
    // the second would silently replace the first.
    if (host.Drives.count(letter))
      return r.Fail(where, std::string("drive ") + letter + ": is given twice");
    if (!drive->is_string()) return r.Fail(where, "must be a directory under OUTDIR, such as \".\"");
    std::string native, why;
    if (!DriveRootPath(drive->get<std::string>(), native, why))
      return r.Fail(where, Quoted(drive->get<std::string>()) + ": " + why);
    // The directory is kept as given; the native form was needed only to check it.
    host.Drives[letter] = drive->get<std::string>();
  }
  return true;
}

// The configuration's fields over `c`; a node directory's own config gives
// no node number, which is the entry's.
bool ReadConfigFields(Reader& r, const json& j, const std::string& path, const DriveRoots& drives,
                      ConfigFields& c, size_t& fileSize, bool nodeNumber = true) {
  // The checks are chained so that the first failure ends them. Fail returns false, hence the
  // negation in front of it: a forbidden node number makes the whole condition true and the
  // function returns false. Known comes first because the later terms look keys up in an object.
  if (!Known(r, j, path, RecordKeys(ConfigSchema.Fields, {"size", "logonMinutesAgo"})) ||
      (!nodeNumber && j.contains("nodeNumber") &&
       !r.Fail(Field(path, "nodeNumber"), "is the entry's \"node\"")) ||
      !ReadFields(r, j, path, ConfigSchema, c) ||
      !DosPrefix(r, drives, c.DataDirectory, Field(path, "dataDirectory")) ||
      !Integer(r, j, path, "size", fileSize, 0, 1 << 20))
    return false;
  if (j.contains("logonMinutesAgo")) {
    // Both would set the same two fields, and the computed time would overwrite the given one.
    if (j.contains("logonHour") || j.contains("logonMinute"))
      return r.Fail(Field(path, "logonMinutesAgo"), "cannot be given with logonHour or logonMinute");
    int ago = 0;
    if (!Integer(r, j, path, "logonMinutesAgo", ago, 0, 1439)) return false;
    // Taken when the host is written, so a demo run right after shows a sensible time on line.
    std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    // Works in minutes of the day and wraps past midnight. At 00:10 with 30 minutes ago, 10 - 30
    // is -20; the remainder keeps the sign, adding 1440 gives 1420, and that is 23:40. The second
    // remainder brings sums of 1440 or more back into the day.
    int minute = ((local->tm_hour * 60 + local->tm_min - ago) % 1440 + 1440) % 1440;
    c.LogonHour = uint8_t(minute / 60);
    c.LogonMinute = uint8_t(minute % 60);
  }
  return true;
}

// Reads over the defaults already in host.Config, so the description needs to name only what
// differs.
bool ReadConfig(Reader& r, const json& j, HostDescription& host) {
  return ReadConfigFields(r, j, "config", host.Drives, host.Config, host.ConfigFileSize);
}

// Follows the configuration, which supplies both the number of default records and the user number
// in them. A given list replaces these defaults entirely, even when it is empty.
bool ReadNodes(Reader& r, const json& description, HostDescription& host) {
  // By default every node up to NodeCount names the configured caller.
  int count = std::max<int>(host.Config.NodeCount, 0) + 1;
  // The extra record makes the indexes run from 0 to NodeCount: a count of 4 gives five records. A
  // negative count is taken as 0 and gives one.
  host.Nodes.assign(size_t(count), NodeFields{host.Config.CurrentUserNumber});
  if (!Integer(r, description, "", "nodesSize", host.NodesSize, 0, 1 << 20)) return false;
  const json* list = nullptr;
  if (!RecordList(r, description, "nodes", host.HasNodes, list)) return false;
  if (!list) return true;
  host.Nodes.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string where = Item("nodes", i);
    NodeFields node;
    if (!Known(r, (*list)[i], where, RecordKeys(NodeSchema.Fields)) ||
        !ReadFields(r, (*list)[i], where, NodeSchema, node))
      return false;
    host.Nodes.push_back(node);
  }
  return true;
}

// The filler is not a field of the layout, so its key is added to the accepted ones and it is read
// on its own.
bool ReadUser(Reader& r, const json& j, const std::string& where, UserFields& u) {
  return Known(r, j, where, RecordKeys(UserSchema.Fields, {"filler"})) &&
         ReadFields(r, j, where, UserSchema, u) && Integer(r, j, where, "filler", u.Filler);
}

// Without a list there is one default user. The file's layout is read first and applies to the
// default user as well as to given ones.
bool ReadUsers(Reader& r, const json& description, HostDescription& host) {
  host.Users.assign(1, UserFields{});
  host.Users[0].UserName = "Guest Caller";
  if (!FileLayout(r, description, "", "userFile", host.UserLayout.RecordSize,
                  host.UserLayout.DataOffset))
    return false;
  const json* list = nullptr;
  if (!RecordList(r, description, "users", host.HasUsers, list)) return false;
  if (!list) return true;
  // A given list takes the place of the default user instead of adding to it.
  host.Users.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    UserFields user;
    if (!ReadUser(r, (*list)[i], Item("users", i), user)) return false;
    host.Users.push_back(user);
  }
  return true;
}

// An entry may be a bare name, which leaves the other fields at their defaults, or an object with
// a required name. Names are compared in the form MemberKey gives them, so s.KeepMemberCase must
// be set before this runs.
bool ReadMembers(Reader& r, const json& list, const std::string& where, HostSubboard& s) {
  if (!list.is_array()) return r.Fail(where, "must be a list of names or {\"name\", \"lastRead\"}");
  std::vector<std::string> stored;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string item = Item(where, i);
    const json& m = list[i];
    MemberFields member;
    if (m.is_string()) {
      if (!HostBytes(r, m.get<std::string>(), item, member.Name)) return false;
    } else {
      if (!Known(r, m, item, RecordKeys(MemberSchema.Fields)) ||
          !ReadFields(r, m, item, MemberSchema, member))
        return false;
      if (!m.contains("name")) return r.Fail(Field(item, "name"), "is required");
    }
    // Two names clash when their stored forms match: "Ann" and "ANN" are one member unless case is
    // kept, and names that differ only after the 25th character are one in either mode.
    std::string key = hostwriter::MemberKey(member.Name, s.KeepMemberCase);
    auto same = std::find(stored.begin(), stored.end(), key);
    if (same != stored.end())
      return r.Fail(item, Quoted(key) + " is already " + Item(where, size_t(same - stored.begin())));
    // One key is added per entry, so a position in stored is also the index in the JSON list that
    // the message above reports.
    stored.push_back(key);
    s.Members.push_back(member);
  }
  return true;
}

// s.Header already holds the subboard's own settings when this is called, and fields given here
// override them in the header alone.
bool ReadBase(Reader& r, const json& j, const std::string& where, HostSubboard& s) {
  if (!Known(r, j, where,
             RecordKeys(BaseHeaderSchema.Fields, {"members", "storeNamesAsGiven", "missing",
                                                  "headerFile", "memberFile"})) ||
      !ReadFields(r, j, where, BaseHeaderSchema, s.Header) ||
      !Boolean(r, j, where, "storeNamesAsGiven", s.KeepMemberCase) ||
      !FileLayout(r, j, where, "headerFile", s.HeaderRecordSize, s.HeaderDataOffset) ||
      !FileLayout(r, j, where, "memberFile", s.MemberRecordSize, s.MemberDataOffset))
    return false;
  // Read after "storeNamesAsGiven", which decides whether names differing only in case count as
  // duplicates.
  if (auto it = j.find("members"); it != j.end())
    if (!ReadMembers(r, *it, Field(where, "members"), s)) return false;
  if (auto it = j.find("missing"); it != j.end()) {
    const std::string list = Field(where, "missing");
    if (!it->is_array()) return r.Fail(list, "must be a list of \"HDR\", \"MBR\", \"MSG\"");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& file = (*it)[i];
      // An entry that is not a string becomes an empty name, matches none of the three and ends in
      // the same message.
      std::string name = file.is_string() ? file.get<std::string>() : std::string();
      if (name == "HDR") s.Files.WriteHeader = false;
      else if (name == "MBR") s.Files.WriteMembers = false;
      else if (name == "MSG") s.Files.WriteMessages = false;
      else return r.Fail(Item(list, i), "must be \"HDR\", \"MBR\" or \"MSG\"");
    }
  }
  return true;
}

// Reads the directory record first, then the message base, whose header starts from that record.
bool ReadSubboard(Reader& r, const DriveRoots& drives, const json& j, const std::string& where,
                  HostSubboard& s) {
  SubboardFields& d = s.Directory;
  if (!Known(r, j, where, RecordKeys(SubboardSchema.Fields, {"base"}))) return false;
  if (!j.contains("name")) return r.Fail(Field(where, "name"), "is required");
  if (!ReadFields(r, j, where, SubboardSchema, d) ||
      !DosPrefix(r, drives, d.Path, Field(where, "path")))
    return false;
  // Separate from the test for a missing key: "name": "" is present but cannot name the base's
  // files.
  if (d.Name.empty()) return r.Fail(Field(where, "name"), "must not be empty");
  // The name is appended to Path to form the stem of the base's files, so a separator or colon in
  // it would point to another place.
  if (d.Name.find_first_of("\\/:") != std::string::npos)
    return r.Fail(Field(where, "name"), Quoted(d.Name) + " must not contain \\, / or :");
  // Must stand between the two reads: the record's fields have to be final before they are copied,
  // and "base" has to come later so that its values win over the copy.
  s.Header = HeaderFor(d);
  auto base = j.find("base");
  if (base == j.end()) return true;
  const std::string baseWhere = Field(where, "base");
  if (!Presence(r, *base, baseWhere, s.HasBase)) return false;
  // With "base" false there is nothing more to read; otherwise ReadBase checks that the value is
  // an object.
  return !s.HasBase || ReadBase(r, *base, baseWhere, s);
}

// DOS names ignore case: the file a path names, upper-cased, tells which
// two paths are one file.
std::string SameFileKey(const DriveRoots& drives, const std::string& dosPath) {
  std::string native, why;
  HostFilePath(drives, dosPath, native, why);
  return hostfiles::UpcaseAscii(native);
}

bool ReadSubboards(Reader& r, const json& description, HostDescription& host) {
  if (auto it = description.find("subboardFile"); it != description.end()) {
    // false leaves out the directory file only. The list of subboards is still read, and their
    // message bases are described as usual.
    if (!Presence(r, *it, "subboardFile", host.HasSubboardFile)) return false;
    if (host.HasSubboardFile &&
        !FileLayout(r, description, "", "subboardFile", host.SubboardRecordSize,
                    host.SubboardDataOffset))
      return false;
  }
  auto it = description.find("subboards");
  if (it == description.end()) return true;
  if (!it->is_array()) return r.Fail("subboards", "must be a list of subboards");
  std::vector<std::string> stems;
  for (size_t i = 0; i < it->size(); ++i) {
    const std::string where = Item("subboards", i);
    HostSubboard s;
    if (!ReadSubboard(r, host.Drives, (*it)[i], where, s)) return false;
    // Only subboards with a message base can collide, since the check concerns the base's files.
    // The others get an empty stem and skip the search.
    std::string stem =
        s.HasBase ? SameFileKey(host.Drives, s.Directory.Path + s.Directory.Name) : std::string();
    auto same = s.HasBase ? std::find(stems.begin(), stems.end(), stem) : stems.end();
    if (same != stems.end())
      return r.Fail(where, "its message base files " + Quoted(s.Directory.Path + s.Directory.Name) +
                               " are those of " +
                               Item("subboards", size_t(same - stems.begin())));
    // The empty stem of a subboard without a base is stored too, to keep positions equal to list
    // indexes. If subboard 0 has no base and 1 and 2 share one, the message for 2 correctly names
    // subboards[1].
    stems.push_back(stem);
    host.Subboards.push_back(s);
  }
  return true;
}

// Takes a list of lines, an object with "lines", or an object with "text" that holds the content
// as it stands. Absence leaves the order file settings alone.
bool ReadOrderFile(Reader& r, const json& description, HostDescription& host) {
  auto it = description.find("orderFile");
  if (it == description.end()) return true;
  const json* lines = nullptr;
  if (it->is_array()) {
    lines = &*it;
  } else {
    if (!Known(r, *it, "orderFile", {"lines", "text"})) return false;
    // Equal answers mean that both keys are given or neither is, and both cases are refused.
    if (it->contains("lines") == it->contains("text"))
      return r.Fail("orderFile", "needs either \"lines\" or \"text\"");
    if (it->contains("text")) {
      host.HasOrderFile = true;
      return Text(r, *it, "orderFile", "text", size_t(1) << 20, host.OrderFileText);
    }
    lines = &(*it)["lines"];
  }
  // Names the place the lines came from, so errors in the short form do not mention a "lines" key
  // that is not there.
  const std::string where = it->is_array() ? "orderFile" : "orderFile.lines";
  if (!lines->is_array()) return r.Fail(where, "must be a list of lines");
  std::vector<std::string> text;
  for (size_t i = 0; i < lines->size(); ++i) {
    std::string line;
    if (!(*lines)[i].is_string()) return r.Fail(Item(where, i), "must be a string");
    if (!HostBytes(r, (*lines)[i].get<std::string>(), Item(where, i), line)) return false;
    text.push_back(line);
  }
  host.HasOrderFile = true;
  host.OrderFileText = OrderFileLines(text);
  std::string native, why;
  // The path comes from the configuration rather than from this section, so a bad one is reported
  // against the key that can be changed.
  if (!HostFilePath(host.Drives, OrderFilePath(host.Config), native, why))
    return r.Fail("config.orderFileName", Quoted(OrderFilePath(host.Config)) + ": " + why);
  return true;
}

// A node runs in its own directory: a path it takes from there would not
// reach the host's files.
bool OnADrive(Reader& r, const std::string& dosPath, const std::string& where) {
  if (!IsRelativeDosPath(dosPath)) return true;
  return r.Fail(where, Quoted(dosPath) +
                           " has no drive letter: with nodeDirectories each node runs in its own "
                           "directory, where this path would be looked for");
}

// "nodeDirectories": [{"node": 2, "path": "C:\\BBS\\NODE2\\", "config": {...}}]
bool ReadNodeDirectories(Reader& r, const json& description, HostDescription& host) {
  auto it = description.find("nodeDirectories");
  if (it == description.end()) return true;
  const std::string list = "nodeDirectories";
  if (!it->is_array()) return r.Fail(list, "must be a list of {\"node\", \"path\"}");
  // These rules apply only when node directories are given; a host with a single home directory
  // may use relative paths.
  if (!OnADrive(r, host.Config.DataDirectory, "config.dataDirectory")) return false;
  for (size_t i = 0; i < host.Subboards.size(); ++i)
    if (!OnADrive(r, host.Subboards[i].Directory.Path, Field(Item("subboards", i), "path")))
      return false;
  // The home directory's CONFIG.SL2 takes position 0, so entry i of the list is found at position
  // i + 1.
  std::vector<std::string> configs = {SameFileKey(host.Drives, host.HomeDirectory + "CONFIG.SL2")};
  for (size_t i = 0; i < it->size(); ++i) {
    const std::string where = Item(list, i);
    const json& j = (*it)[i];
    // Starts from the host's configuration and file size, so an entry's "config" lists only the
    // differences.
    NodeDirectory node{.Config = host.Config, .ConfigFileSize = host.ConfigFileSize};
    if (!Known(r, j, where, {"node", "path", "config"})) return false;
    if (!j.contains("node")) return r.Fail(Field(where, "node"), "is required");
    if (!j.contains("path")) return r.Fail(Field(where, "path"), "is required");
    // The node number goes straight into the entry's own configuration. That is why "config" is
    // read with nodeNumber false: a second number there could contradict this one.
    if (!Integer(r, j, where, "node", node.Config.NodeNumber, 0) ||
        !Text(r, j, where, "path", 60, node.Path) ||
        !DosPrefix(r, host.Drives, node.Path, Field(where, "path")))
      return false;
    if (auto config = j.find("config"); config != j.end()) {
      const std::string configWhere = Field(where, "config");
      if (!ReadConfigFields(r, *config, configWhere, host.Drives, node.Config, node.ConfigFileSize,
                            false) ||
          !OnADrive(r, node.Config.DataDirectory, Field(configWhere, "dataDirectory")))
        return false;
    }
    std::string native, why;
    // Checked after the entry's own configuration is read, since that may change the order file's
    // name or place for this node.
    if (host.HasOrderFile && !HostFilePath(host.Drives, NodeOrderFilePath(node), native, why))
      return r.Fail(Field(where, "config.orderFileName"),
                    Quoted(NodeOrderFilePath(node)) + ": " + why);
    std::string key = SameFileKey(host.Drives, node.Path + "CONFIG.SL2");
    auto same = std::find(configs.begin(), configs.end(), key);
    // Two nodes in one directory, or a node in the home directory, would write the same
    // CONFIG.SL2. The message undoes the shift by one: a match at position 2 names
    // nodeDirectories[1], and position 0 is the home directory.
    if (same != configs.end())
      return r.Fail(Field(where, "path"),
                    Quoted(node.Path) + " holds the CONFIG.SL2 of " +
                        (same == configs.begin() ? std::string("homeDirectory")
                                                 : Item(list, size_t(same - configs.begin()) - 1)));
    configs.push_back(key);
    host.NodeDirectories.push_back(node);
  }
  return true;
}

// Only the position of a syntax error is wanted from the parser.
struct SyntaxCheck {
  std::string Message;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 2, ...": keep from "parse error".
    Message = e.what();
    if (size_t bracket = Message.find("] "); Message.starts_with("[") && bracket != std::string::npos)
      Message.erase(0, bracket + 2);
    return false;
  }
};

}  // namespace

// error is set only on failure, and host may then be partly filled, so callers should use host
// only when the result is true.
bool ReadDescription(const std::string& text, HostDescription& host, std::string& error) {
  SyntaxCheck check;
  // A first pass for the error message alone. The text is parsed again below with exceptions
  // turned off, which would report a syntax error without saying where it is.
  if (!json::sax_parse(text, &check)) {
    error = "not valid JSON: " + check.Message;
    return false;
  }
  json description = json::parse(text, nullptr, false);
  Reader r;
  // Resets whatever the caller passed in, so absent fields get the defaults of a new
  // HostDescription and not those of an earlier read.
  host = HostDescription{};
  bool ok = Known(r, description, "",
                  {"drives", "homeDirectory", "config", "nodes", "nodesSize", "users", "userFile",
                   "subboardFile", "subboards", "orderFile", "nodeDirectories"}) &&
            ReadDrives(r, description, host) &&
            Text(r, description, "", "homeDirectory", 60, host.HomeDirectory) &&
            DosPrefix(r, host.Drives, host.HomeDirectory, "homeDirectory");
  // The presence test matters: on a non-const object the [] operator would add a null "config",
  // which ReadConfig would then refuse as not being an object.
  if (ok && description.contains("config")) ok = ReadConfig(r, description["config"], host);
  // The chain stops at the first failure, and its order is a requirement: the nodes use the
  // configuration, and the node directories use the configuration, subboards and order file.
  ok = ok && ReadNodes(r, description, host) && ReadUsers(r, description, host) &&
       ReadSubboards(r, description, host) && ReadOrderFile(r, description, host) &&
       ReadNodeDirectories(r, description, host);
  if (!ok) error = r.Error;
  return ok;
}

}  // namespace mkhost
