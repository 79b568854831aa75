#include "tools/mkhost/description.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace mkhost {

namespace {

using nlohmann::json;
using namespace hostwriter;

// Keeps the first failure; the readers stop as soon as one is known.
struct Reader {
  std::string Error;
  bool Fail(const std::string& where, const std::string& why) {
    if (Error.empty()) Error = where + ": " + why;
    return false;
  }
};

std::string Field(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string Item(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool Known(Reader& r, const json& object, const std::string& path,
           std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return r.Fail(path.empty() ? "description" : path, "must be an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "comment") continue;
    if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
      return r.Fail(Field(path, it.key()), "unknown field");
  }
  return true;
}

bool IntegerValue(Reader& r, const json& value, const std::string& where, int64_t low,
                  int64_t high, int64_t& out) {
  std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  if (value.is_boolean() && low <= 0 && high >= 1) {
    out = value.get<bool>() ? 1 : 0;
    return true;
  }
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > uint64_t(high)) return r.Fail(where, std::to_string(u) + " is not " + range);
    out = int64_t(u);
  } else if (value.is_number_integer()) {
    out = value.get<int64_t>();
  } else {
    return r.Fail(where, "must be an integer " + range);
  }
  if (out < low || out > high) return r.Fail(where, std::to_string(out) + " is not " + range);
  return true;
}

// An absent field keeps its default.
template <class T>
bool Integer(Reader& r, const json& object, const std::string& path, const char* key, T& out,
             int64_t low = std::numeric_limits<T>::min(),
             int64_t high = int64_t(std::numeric_limits<T>::max())) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  int64_t value = 0;
  if (!IntegerValue(r, *it, Field(path, key), low, high, value)) return false;
  out = T(value);
  return true;
}

// JSON text is UTF-8; host strings are bytes. Each character up to U+00FF
// becomes the byte of its number, so "\u00b3" writes the code page byte B3.
bool HostBytes(Reader& r, const std::string& utf8, const std::string& where, std::string& out) {
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = uint8_t(utf8[i]);
    if (c < 0x80) {
      out += char(c);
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

bool Text(Reader& r, const json& object, const std::string& path, const char* key, size_t max,
          std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  const std::string where = Field(path, key);
  if (!it->is_string()) return r.Fail(where, "must be a string");
  std::string bytes;
  if (!HostBytes(r, it->get<std::string>(), where, bytes)) return false;
  if (bytes.size() > max)
    return r.Fail(where, Quoted(bytes) + " is longer than " + std::to_string(max) + " characters");
  out = bytes;
  return true;
}

bool Flags(Reader& r, const json& object, const std::string& path, const char* key,
           uint32_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  const std::string where = Field(path, key);
  if (!it->is_array()) return r.Fail(where, "must be a list of flag numbers from 0 to 31");
  std::vector<int> flags;
  for (size_t i = 0; i < it->size(); ++i) {
    int64_t n = 0;
    if (!IntegerValue(r, (*it)[i], Item(where, i), 0, 31, n)) return false;
    flags.push_back(int(n));
  }
  out = FlagBits(flags);
  return true;
}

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
  return present ? r.Fail(key, "must be false (no file) or a list of records") : true;
}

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
  if (prefix.empty()) return true;
  std::string native, why;
  if (!HostFilePath(drives, prefix + "X", native, why))
    return r.Fail(where, Quoted(prefix) + ": " + why);
  return true;
}

// "drives": {"C": "."}: each drive letter's root, relative to OUTDIR.
bool ReadDrives(Reader& r, const json& description, HostDescription& host) {
  auto it = description.find("drives");
  if (it == description.end()) return true;
  if (!it->is_object())
    return r.Fail("drives", "must be an object of drive letters and directories under OUTDIR");
  for (auto drive = it->begin(); drive != it->end(); ++drive) {
    const std::string where = Field("drives", drive.key());
    if (drive.key() == "comment") continue;
    char letter = drive.key().size() == 1 ? drive.key()[0] : 0;
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 0x20);
    if (letter < 'A' || letter > 'Z') return r.Fail(where, "must be a drive letter from A to Z");
    if (host.Drives.count(letter))
      return r.Fail(where, std::string("drive ") + letter + ": is given twice");
    if (!drive->is_string()) return r.Fail(where, "must be a directory under OUTDIR, such as \".\"");
    std::string native, why;
    if (!DriveRootPath(drive->get<std::string>(), native, why))
      return r.Fail(where, Quoted(drive->get<std::string>()) + ": " + why);
    host.Drives[letter] = drive->get<std::string>();
  }
  return true;
}

bool ReadConfig(Reader& r, const json& j, HostDescription& host) {
  const std::string path = "config";
  ConfigFields& c = host.Config;
  if (!Known(r, j, path,
             {"nodeNumber", "nodeCount", "version", "dataDirectory", "currentUserNumber",
              "logonHour", "logonMinute", "statusFlags", "delayMethod", "promptIdleLimit",
              "callerFromConfig", "colours", "orderFileName", "size", "logonMinutesAgo"}))
    return false;
  bool ok = Integer(r, j, path, "nodeNumber", c.NodeNumber) &&
            Integer(r, j, path, "nodeCount", c.NodeCount) &&
            Integer(r, j, path, "version", c.ConfigVersion) &&
            Text(r, j, path, "dataDirectory", 45, c.DataDirectory) &&
            DosPrefix(r, host.Drives, c.DataDirectory, Field(path, "dataDirectory")) &&
            Integer(r, j, path, "currentUserNumber", c.CurrentUserNumber) &&
            Integer(r, j, path, "logonHour", c.LogonHour) &&
            Integer(r, j, path, "logonMinute", c.LogonMinute) &&
            Integer(r, j, path, "delayMethod", c.DelayMethod) &&
            Integer(r, j, path, "promptIdleLimit", c.PromptIdleLimit) &&
            Integer(r, j, path, "callerFromConfig", c.CallerFromConfig) &&
            Text(r, j, path, "orderFileName", 121, c.OrderFileName) &&
            Integer(r, j, path, "size", host.ConfigFileSize, 0, 1 << 20);
  if (!ok) return false;
  if (j.contains("logonMinutesAgo")) {
    if (j.contains("logonHour") || j.contains("logonMinute"))
      return r.Fail(Field(path, "logonMinutesAgo"), "cannot be given with logonHour or logonMinute");
    int ago = 0;
    if (!Integer(r, j, path, "logonMinutesAgo", ago, 0, 1439)) return false;
    // Taken when the host is written, so a demo run right after shows a sensible time on line.
    std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    int minute = ((local->tm_hour * 60 + local->tm_min - ago) % 1440 + 1440) % 1440;
    c.LogonHour = uint8_t(minute / 60);
    c.LogonMinute = uint8_t(minute % 60);
  }
  if (auto it = j.find("statusFlags"); it != j.end()) {
    const std::string where = Field(path, "statusFlags");
    if (!Known(r, *it, where, {"A", "N", "C", "S", "I"}) ||
        !Integer(r, *it, where, "A", c.StatusFlagA) || !Integer(r, *it, where, "N", c.StatusFlagN) ||
        !Integer(r, *it, where, "C", c.StatusFlagC) || !Integer(r, *it, where, "S", c.StatusFlagS) ||
        !Integer(r, *it, where, "I", c.StatusFlagI))
      return false;
  }
  if (auto it = j.find("colours"); it != j.end()) {
    const std::string where = Field(path, "colours");
    constexpr size_t count = sizeof c.ColourBytes;
    if (!it->is_array() || it->size() != count)
      return r.Fail(where, "must be a list of " + std::to_string(count) + " attribute bytes");
    for (size_t i = 0; i < count; ++i) {
      int64_t v = 0;
      if (!IntegerValue(r, (*it)[i], Item(where, i), 0, 255, v)) return false;
      c.ColourBytes[i] = uint8_t(v);
    }
  }
  return true;
}

bool ReadNodes(Reader& r, const json& description, HostDescription& host) {
  // By default every node up to NodeCount names the configured caller.
  int count = std::max<int>(host.Config.NodeCount, 0) + 1;
  host.Nodes.assign(size_t(count), NodeFields{host.Config.CurrentUserNumber});
  if (!Integer(r, description, "", "nodesSize", host.NodesSize, 0, 1 << 20)) return false;
  const json* list = nullptr;
  if (!RecordList(r, description, "nodes", host.HasNodes, list)) return false;
  if (!list) return true;
  host.Nodes.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string where = Item("nodes", i);
    NodeFields node;
    if (!Known(r, (*list)[i], where, {"userNumber"}) ||
        !Integer(r, (*list)[i], where, "userNumber", node.NodeUserNumber))
      return false;
    host.Nodes.push_back(node);
  }
  return true;
}

bool ReadUser(Reader& r, const json& j, const std::string& where, UserFields& u) {
  uint32_t flags = 0;
  if (!Known(r, j, where,
             {"name", "currentSubboard", "pageLength", "displayMode", "accessFlags", "accessLevel",
              "secondLevel", "timeLimit", "filler"}) ||
      !Text(r, j, where, "name", 170, u.UserName) ||
      !Text(r, j, where, "currentSubboard", 10, u.CurrentSubboard) ||
      !Integer(r, j, where, "pageLength", u.PageLength) ||
      !Integer(r, j, where, "displayMode", u.DisplayMode) ||
      !Flags(r, j, where, "accessFlags", flags) ||
      !Integer(r, j, where, "accessLevel", u.AccessLevel) ||
      !Integer(r, j, where, "secondLevel", u.SecondLevel) ||
      !Integer(r, j, where, "timeLimit", u.TimeLimit) ||
      !Integer(r, j, where, "filler", u.Filler))
    return false;
  for (int i = 0; i < 4; ++i) u.AccessFlags[i] = uint8_t(flags >> (8 * i));
  return true;
}

bool ReadUsers(Reader& r, const json& description, HostDescription& host) {
  host.Users.assign(1, UserFields{});
  host.Users[0].UserName = "Guest Caller";
  if (!FileLayout(r, description, "", "userFile", host.UserLayout.RecordSize,
                  host.UserLayout.DataOffset))
    return false;
  const json* list = nullptr;
  if (!RecordList(r, description, "users", host.HasUsers, list)) return false;
  if (!list) return true;
  host.Users.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    UserFields user;
    if (!ReadUser(r, (*list)[i], Item("users", i), user)) return false;
    host.Users.push_back(user);
  }
  return true;
}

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
      if (!Known(r, m, item, {"name", "lastRead"}) ||
          !Text(r, m, item, "name", 255, member.Name) ||
          !Integer(r, m, item, "lastRead", member.LastRead))
        return false;
      if (!m.contains("name")) return r.Fail(Field(item, "name"), "is required");
    }
    std::string key = hostwriter::MemberKey(member.Name, s.KeepMemberCase);
    auto same = std::find(stored.begin(), stored.end(), key);
    if (same != stored.end())
      return r.Fail(item, Quoted(key) + " is already " + Item(where, size_t(same - stored.begin())));
    stored.push_back(key);
    s.Members.push_back(member);
  }
  return true;
}

bool ReadBase(Reader& r, const json& j, const std::string& where, HostSubboard& s) {
  if (!Known(r, j, where,
             {"messageCount", "highMessage", "description", "minLevel", "requiredFlags",
              "subSysop", "listed", "members", "storeNamesAsGiven", "missing", "headerFile",
              "memberFile"}))
    return false;
  BaseHeaderFields& h = s.Header;
  if (!Integer(r, j, where, "messageCount", h.MessageCount) ||
      !Integer(r, j, where, "highMessage", h.HighMessage) ||
      !Text(r, j, where, "description", 40, h.Description) ||
      !Integer(r, j, where, "minLevel", h.MinLevel) ||
      !Flags(r, j, where, "requiredFlags", h.RequiredFlags) ||
      !Text(r, j, where, "subSysop", 25, h.SubSysop) ||
      !Integer(r, j, where, "listed", h.Listed) ||
      !Boolean(r, j, where, "storeNamesAsGiven", s.KeepMemberCase) ||
      !FileLayout(r, j, where, "headerFile", s.HeaderRecordSize, s.HeaderDataOffset) ||
      !FileLayout(r, j, where, "memberFile", s.MemberRecordSize, s.MemberDataOffset))
    return false;
  if (auto it = j.find("members"); it != j.end())
    if (!ReadMembers(r, *it, Field(where, "members"), s)) return false;
  if (auto it = j.find("missing"); it != j.end()) {
    const std::string list = Field(where, "missing");
    if (!it->is_array()) return r.Fail(list, "must be a list of \"HDR\", \"MBR\", \"MSG\"");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& file = (*it)[i];
      std::string name = file.is_string() ? file.get<std::string>() : std::string();
      if (name == "HDR") s.Files.WriteHeader = false;
      else if (name == "MBR") s.Files.WriteMembers = false;
      else if (name == "MSG") s.Files.WriteMessages = false;
      else return r.Fail(Item(list, i), "must be \"HDR\", \"MBR\" or \"MSG\"");
    }
  }
  return true;
}

bool ReadSubboard(Reader& r, const DriveRoots& drives, const json& j, const std::string& where,
                  HostSubboard& s) {
  SubboardFields& d = s.Directory;
  if (!Known(r, j, where,
             {"name", "path", "description", "minLevel", "requiredFlags", "subSysop", "listed",
              "base"}))
    return false;
  if (!j.contains("name")) return r.Fail(Field(where, "name"), "is required");
  if (!Text(r, j, where, "name", 8, d.Name) || !Text(r, j, where, "path", 40, d.Path) ||
      !DosPrefix(r, drives, d.Path, Field(where, "path")) ||
      !Text(r, j, where, "description", 40, d.Description) ||
      !Integer(r, j, where, "minLevel", d.MinLevel) ||
      !Flags(r, j, where, "requiredFlags", d.RequiredFlags) ||
      !Text(r, j, where, "subSysop", 25, d.SubSysop) || !Integer(r, j, where, "listed", d.Listed))
    return false;
  if (d.Name.empty()) return r.Fail(Field(where, "name"), "must not be empty");
  if (d.Name.find_first_of("\\/:") != std::string::npos)
    return r.Fail(Field(where, "name"), Quoted(d.Name) + " must not contain \\, / or :");
  s.Header = HeaderFor(d);
  auto base = j.find("base");
  if (base == j.end()) return true;
  const std::string baseWhere = Field(where, "base");
  if (!Presence(r, *base, baseWhere, s.HasBase)) return false;
  return !s.HasBase || ReadBase(r, *base, baseWhere, s);
}

// DOS names ignore case: the file a path names, upper-cased, tells which
// two paths are one file.
std::string SameFileKey(const DriveRoots& drives, const std::string& dosPath) {
  std::string native, why;
  HostFilePath(drives, dosPath, native, why);
  for (char& c : native)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return native;
}

bool ReadSubboards(Reader& r, const json& description, HostDescription& host) {
  if (auto it = description.find("subboardFile"); it != description.end()) {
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
    std::string stem =
        s.HasBase ? SameFileKey(host.Drives, s.Directory.Path + s.Directory.Name) : std::string();
    auto same = s.HasBase ? std::find(stems.begin(), stems.end(), stem) : stems.end();
    if (same != stems.end())
      return r.Fail(where, "its message base files " + Quoted(s.Directory.Path + s.Directory.Name) +
                               " are those of " +
                               Item("subboards", size_t(same - stems.begin())));
    stems.push_back(stem);
    host.Subboards.push_back(s);
  }
  return true;
}

bool ReadOrderFile(Reader& r, const json& description, HostDescription& host) {
  auto it = description.find("orderFile");
  if (it == description.end()) return true;
  const json* lines = nullptr;
  if (it->is_array()) {
    lines = &*it;
  } else {
    if (!Known(r, *it, "orderFile", {"lines", "text"})) return false;
    if (it->contains("lines") == it->contains("text"))
      return r.Fail("orderFile", "needs either \"lines\" or \"text\"");
    if (it->contains("text")) {
      host.HasOrderFile = true;
      return Text(r, *it, "orderFile", "text", size_t(1) << 20, host.OrderFileText);
    }
    lines = &(*it)["lines"];
  }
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
  if (!HostFilePath(host.Drives, OrderFilePath(host.Config), native, why))
    return r.Fail("config.orderFileName", Quoted(OrderFilePath(host.Config)) + ": " + why);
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

bool ReadDescription(const std::string& text, HostDescription& host, std::string& error) {
  SyntaxCheck check;
  if (!json::sax_parse(text, &check)) {
    error = "not valid JSON: " + check.Message;
    return false;
  }
  json description = json::parse(text, nullptr, false);
  Reader r;
  host = HostDescription{};
  bool ok = Known(r, description, "",
                  {"drives", "homeDirectory", "config", "nodes", "nodesSize", "users", "userFile",
                   "subboardFile", "subboards", "orderFile"}) &&
            ReadDrives(r, description, host) &&
            Text(r, description, "", "homeDirectory", 60, host.HomeDirectory) &&
            DosPrefix(r, host.Drives, host.HomeDirectory, "homeDirectory");
  if (ok && description.contains("config")) ok = ReadConfig(r, description["config"], host);
  ok = ok && ReadNodes(r, description, host) && ReadUsers(r, description, host) &&
       ReadSubboards(r, description, host) && ReadOrderFile(r, description, host);
  if (!ok) error = r.Error;
  return ok;
}

}  // namespace mkhost
