// quorvex-floor [HOSTDIR]
//
// The file work of one whole listing run on a single-node host and nothing
// else: every open, read and close the listing needs, in the order it needs
// them, made with plain open, pread and close, with no screen, no retries
// and no locks (a single-node host takes none). A run of the program can
// cost no less; the whole-run benchmark divides by this.
//
// Runs in HOSTDIR (default: the current directory). Directories in the host
// are taken as relative prefixes; "\" separates like "/", but names must
// match the disk exactly. Prints one line on standard error:
//   floor: listed N subboards; C file calls (O opens, F failed, R reads, ...)
// and ends with 0; 37 when CONFIG.SL2 or NODES.SL2 cannot be opened, 1 for a
// CONFIG.SL2 of the wrong size or version, 2 for a short read or a host it
// cannot follow, 203 when memory runs out.
//
// Written as C-like C++ on purpose: no exceptions, no library containers, so
// that the C++ runtime is not even loaded and start-up costs what it must.
// The records are read by the program's own layouts (hostfiles/layouts.h),
// whose offsets and reads are all compile-time or inline.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostfiles/layouts.h"

namespace {

using namespace hostfiles::layout;
using hostfiles::End;
using hostfiles::Get;
using hostfiles::Room;

constexpr size_t ConfigSize = Config::Size;
constexpr int PathRoom = 256;
// The order file's name is taken to its first 57 characters, as the program takes it.
constexpr int OrderFileNameKept = 57;

struct Counts {
  unsigned long Opens, FailedOpens, Reads, Writes, Closes, Stats, Fstats, Listed;
} Calls;

[[noreturn]] void Stop(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("floor: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(code);
}

void* Grow(void* block, size_t bytes) {
  void* grown = realloc(block, bytes);
  if (!grown) Stop(203, "out of memory");
  return grown;
}

// A length-prefixed string of at most `room` characters, as a C string.
void TakeString(char* out, const uint8_t* field, int room) {
  int n = field[0] < room ? field[0] : room;
  memcpy(out, field + 1, size_t(n));
  out[n] = 0;
}
// A text field of a record, cut to `room` characters.
void TakeText(char* out, const uint8_t* record, hostfiles::TextField field, int room) {
  TakeString(out, record + field.Offset, room);
}

// DOS prefix + name as a native path: "\" becomes "/".
void JoinPath(char* out, const char* prefix, const char* name, const char* extension = "") {
  int n = snprintf(out, PathRoom, "%s%s%s", prefix, name, extension);
  if (n >= PathRoom) Stop(2, "path too long: %s%s%s", prefix, name, extension);
  for (char* c = out; *c; ++c)
    if (*c == '\\') *c = '/';
}

int OpenFile(const char* path, int flags) {
  ++Calls.Opens;
  int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) ++Calls.FailedOpens;
  return fd;
}

void CloseFile(int& fd) {
  if (fd < 0) return;
  ++Calls.Closes;
  close(fd);
  fd = -1;
}

void ReadAt(int fd, void* buffer, size_t count, uint32_t position, const char* name) {
  ++Calls.Reads;
  if (pread(fd, buffer, count, off_t(position)) != ssize_t(count))
    Stop(2, "short read of %zu bytes at %u in %s", count, position, name);
}

// ---- configuration, node table, caller ----------------------------------

uint8_t ConfigRecord[ConfigSize];
char HomeDirectory[PathRoom];  // where CONFIG.SL2 was found: "" or ending in "/"
char DataDirectory[Room(Config::DataDirectory) + 1];
int ConfigFd = -1, NodesFd = -1;

bool FindConfig(char* path) {
  size_t n = strlen(HomeDirectory);
  if (n && HomeDirectory[n - 1] != '/' && HomeDirectory[n - 1] != ':' && n + 1 < sizeof HomeDirectory)
    strcpy(HomeDirectory + n, "/");
  JoinPath(path, HomeDirectory, "CONFIG.SL2");
  struct stat st;
  ++Calls.Stats;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size != off_t(ConfigSize)) Stop(1, "CONFIG.SL2 is %lld bytes", (long long)st.st_size);
  return true;
}

void CloseConfiguration() {
  CloseFile(ConfigFd);
  CloseFile(NodesFd);
}

void OpenNodeTable() {
  char path[PathRoom];
  JoinPath(path, DataDirectory, "NODES.SL2");
  NodesFd = OpenFile(path, O_RDWR);
  if (NodesFd < 0) {
    JoinPath(path, HomeDirectory, "NODES.SL2");
    NodesFd = OpenFile(path, O_RDWR);
  }
  if (NodesFd < 0) Stop(37, "NODES.SL2 cannot be opened");
  struct stat st;
  ++Calls.Fstats;
  if (fstat(NodesFd, &st) != 0) Stop(2, "fstat of NODES.SL2: %s", strerror(errno));
  int16_t nodeCount = Get(ConfigRecord, Config::NodeCount);
  static const uint8_t Zeros[Node::Size] = {};
  for (long n = long(st.st_size / Node::Size); n <= nodeCount; ++n) {
    ++Calls.Writes;
    if (pwrite(NodesFd, Zeros, Node::Size, off_t(n) * Node::Size) != Node::Size)
      Stop(2, "cannot extend NODES.SL2");
  }
  uint8_t scratch[Node::Size];
  uint32_t own = uint32_t(Get(ConfigRecord, Config::NodeNumber)) * Node::Size;
  ReadAt(NodesFd, scratch, sizeof scratch, own, path);
}

void LoadConfiguration() {
  char path[PathRoom];
  bool found = FindConfig(path);
  if (!found && !HomeDirectory[0]) {
    const char* home = getenv("RADEZ");
    snprintf(HomeDirectory, 61, "%s", home ? home : "");
    found = FindConfig(path);
  }
  if (!found || (ConfigFd = OpenFile(path, O_RDWR)) < 0) Stop(37, "CONFIG.SL2 cannot be opened");
  ReadAt(ConfigFd, ConfigRecord, ConfigSize, 0, path);
  if (Get(ConfigRecord, Config::NodeCount) > 1)
    Stop(2, "a multinode host: the floor takes no locks");
  if (Get(ConfigRecord, Config::ConfigVersion) < 200)
    Stop(1, "ConfigVersion %d", Get(ConfigRecord, Config::ConfigVersion));
  TakeText(DataDirectory, ConfigRecord, Config::DataDirectory, Room(Config::DataDirectory));
  OpenNodeTable();
}

uint8_t CurrentUser[User::Size];

void SetUpCaller() {
  CurrentUser[User::PageLength.Offset] = 24;
  LoadConfiguration();
  char path[PathRoom];
  JoinPath(path, DataDirectory, "USER.SL2");
  int fd = OpenFile(path, O_RDWR);
  if (fd >= 0) {
    uint8_t header[FileHeader::Size], nodeZero[Node::Size];
    ReadAt(fd, header, sizeof header, 0, path);
    ReadAt(NodesFd, nodeZero, sizeof nodeZero, 0, "NODES.SL2");
    int32_t number = Get(ConfigRecord, Config::CallerFromConfig)
                         ? Get(ConfigRecord, Config::CurrentUserNumber)
                         : Get(nodeZero, Node::NodeUserNumber);
    uint16_t size = Get(header, FileHeader::RecordSize);
    if (number >= 1)
      ReadAt(fd, CurrentUser, size < User::Size ? size : User::Size,
             uint32_t(number - 1) * size + Get(header, FileHeader::DataOffset), path);
    CloseFile(fd);
  }
  CloseConfiguration();
}

// ---- subboard chain -------------------------------------------------------

struct Entry {
  char Name[Room(Subboard::Name) + 1];
  char Path[Room(Subboard::Path) + 1];
  int16_t MinLevel;
  uint8_t Flags[4];
  uint8_t Listed;
  long Target;  // the entry the name finds: the last one of exactly this name
};

struct Chain {
  Entry* Entries = nullptr;
  long Count = 0, Room = 0;
} Subboards;

Entry& Append(Chain& chain) {
  if (chain.Count == chain.Room) {
    chain.Room = chain.Room ? chain.Room * 2 : 256;
    chain.Entries = static_cast<Entry*>(Grow(chain.Entries, size_t(chain.Room) * sizeof(Entry)));
  }
  return chain.Entries[chain.Count++];
}

void TakeRecord(const uint8_t* record) {
  Entry& s = Append(Subboards);
  TakeText(s.Name, record, Subboard::Name, Room(Subboard::Name));
  TakeText(s.Path, record, Subboard::Path, Room(Subboard::Path));
  s.MinLevel = Get(record, Subboard::MinLevel);
  memcpy(s.Flags, Get(record, Subboard::RequiredFlags).Bytes, sizeof s.Flags);
  s.Listed = Get(record, Subboard::Listed);
}

// Key order with one record buffer: a record with a left subtree is read
// again once that subtree is done, as the walk shares its buffer.
void LoadSubboards() {
  char path[PathRoom];
  JoinPath(path, DataDirectory, "SUBBOARD.SL2");
  int fd = OpenFile(path, O_RDWR);
  if (fd < 0) return;
  uint8_t header[FileHeader::Size], tree[TreeHeader::Size];
  ReadAt(fd, header, sizeof header, 0, path);
  ReadAt(fd, tree, sizeof tree, TreeHeader::Offset, path);
  uint16_t size = Get(header, FileHeader::RecordSize);
  uint32_t dataOffset = Get(header, FileHeader::DataOffset);
  if (size < End(Subboard::Listed)) Stop(2, "SUBBOARD.SL2 records of %u bytes", size);
  static uint8_t record[65536];
  static int32_t pending[1 << 16];
  int depth = 0;
  for (int32_t n = Get(tree, TreeHeader::RootRecord);;) {
    if (n != 0) {
      ReadAt(fd, record, size, uint32_t(n - 1) * size + dataOffset, path);
      int32_t left = Get(record, TreeNode::LeftLink);
      if (left != 0) {
        if (depth == int(sizeof pending / sizeof *pending)) Stop(2, "SUBBOARD.SL2 tree too deep");
        pending[depth++] = n;
        n = left;
        continue;
      }
    } else {
      if (depth == 0) break;
      n = pending[--depth];
      ReadAt(fd, record, size, uint32_t(n - 1) * size + dataOffset, path);
    }
    TakeRecord(record);
    n = Get(record, TreeNode::RightLink);
  }
  CloseFile(fd);
}

// Open addressing over a chain's names; `last` keeps the last entry of each
// name, otherwise the first.
struct NameIndex {
  long* Slots = nullptr;
  size_t Mask = 0;
};

size_t HashName(const char* name) {
  size_t h = 2166136261u;
  for (; *name; ++name) h = (h ^ uint8_t(*name)) * 16777619u;
  return h;
}

NameIndex IndexNames(const Chain& chain, bool last) {
  NameIndex index;
  size_t room = 64;
  while (room < size_t(chain.Count) * 2) room *= 2;
  index.Mask = room - 1;
  index.Slots = static_cast<long*>(Grow(nullptr, room * sizeof(long)));
  for (size_t i = 0; i < room; ++i) index.Slots[i] = -1;
  for (long i = 0; i < chain.Count; ++i) {
    size_t h = HashName(chain.Entries[i].Name) & index.Mask;
    while (index.Slots[h] >= 0 && strcmp(chain.Entries[index.Slots[h]].Name, chain.Entries[i].Name) != 0)
      h = (h + 1) & index.Mask;
    if (index.Slots[h] < 0 || last) index.Slots[h] = i;
  }
  return index;
}

long Find(const NameIndex& index, const Chain& chain, const char* name) {
  for (size_t h = HashName(name) & index.Mask; index.Slots[h] >= 0; h = (h + 1) & index.Mask)
    if (strcmp(chain.Entries[index.Slots[h]].Name, name) == 0) return index.Slots[h];
  return -1;
}

// The whole lookup by name: the last exact match, else the first name that
// begins with it, else the first that contains it.
long FindByName(const Chain& chain, const char* name) {
  size_t length = strlen(name);
  long best = -1;
  for (long i = 0; i < chain.Count; ++i)
    if (strncmp(chain.Entries[i].Name, name, length) == 0 &&
        (best < 0 || strlen(chain.Entries[i].Name) == length))
      best = i;
  for (long i = 0; best < 0 && length && i < chain.Count; ++i)
    if (strstr(chain.Entries[i].Name, name)) best = i;
  return best;
}

void ApplyOrderFile(const char* name) {
  int fd = OpenFile(name, O_RDONLY);
  if (fd < 0) return;
  size_t length = 0, room = 1 << 16;
  uint8_t* text = static_cast<uint8_t*>(Grow(nullptr, room));
  for (;;) {
    ++Calls.Reads;
    ssize_t got = pread(fd, text + length, room - length, off_t(length));
    if (got < 0) Stop(2, "cannot read %s: %s", name, strerror(errno));
    length += size_t(got);
    if (got == 0 || length < room) break;
    text = static_cast<uint8_t*>(Grow(text, room *= 2));
  }
  CloseFile(fd);

  Chain ordered;
  static const char* const Firsts[] = {"MAIL", "BULLETIN"};
  for (const char* first : Firsts) {
    long found = FindByName(Subboards, first);
    if (found >= 0) Append(ordered) = Subboards.Entries[found];
  }
  NameIndex firsts = IndexNames(Subboards, false);
  for (size_t at = 0; at < length && text[at] != 0x1a;) {
    char line[256];
    int n = 0;
    for (; at < length && text[at] != '\r' && text[at] != 0x1a; ++at)
      if (n < 255) line[n++] = char(text[at] >= 'a' && text[at] <= 'z' ? text[at] - 0x20 : text[at]);
    if (at < length && text[at] == '\r' && ++at < length && text[at] == '\n') ++at;
    line[n] = 0;
    char* start = line;
    while (*start == ' ') ++start;
    for (char* end = start + strlen(start); end > start && end[-1] == ' ';) *--end = 0;
    if (!*start || *start == '#') continue;
    long found = Find(firsts, Subboards, start);
    if (found >= 0) Append(ordered) = Subboards.Entries[found];
  }
  free(firsts.Slots);
  free(text);
  if (ordered.Count) {
    free(Subboards.Entries);
    Subboards = ordered;
  }
}

// ---- the listing ------------------------------------------------------------

bool CanAccess(const Entry& s, int16_t level, const uint8_t* flags) {
  if (level >= 254) return true;
  for (int b = 0; b < 4; ++b)
    if (s.Flags[b] & ~flags[b]) return false;
  return s.MinLevel <= level;
}

constexpr int MemberKeyRoom = int(Room(Member::MemberName));

// The key and a record's name, both length-prefixed and at most
// MemberKeyRoom characters long: 0 before, 1 equal, 2 after.
int CompareNames(const uint8_t* key, const uint8_t* name) {
  int keyLength = key[0], nameLength = name[0] < MemberKeyRoom ? name[0] : MemberKeyRoom;
  int common = keyLength < nameLength ? keyLength : nameLength;
  int c = memcmp(key + 1, name + 1, size_t(common));
  if (c != 0) return c < 0 ? 0 : 2;
  return keyLength == nameLength ? 1 : keyLength < nameLength ? 0 : 2;
}

// One search down the member tree, then the found record read once more.
void FindMember(int fd, const uint8_t* key, const char* path) {
  uint8_t header[FileHeader::Size], tree[TreeHeader::Size];
  ReadAt(fd, header, sizeof header, 0, path);
  uint16_t size = Get(header, FileHeader::RecordSize);
  uint32_t dataOffset = Get(header, FileHeader::DataOffset);
  if (size < End(Member::MemberName)) Stop(2, "member records of %u bytes in %s", size, path);
  static uint8_t record[65536];
  ReadAt(fd, tree, sizeof tree, TreeHeader::Offset, path);
  int32_t found = 0;
  int outcome = 0, levels = 0;
  for (int32_t n = Get(tree, TreeHeader::RootRecord); n != 0;) {
    if (++levels > (1 << 20)) Stop(2, "member tree of %s too deep or cyclic", path);
    ReadAt(fd, record, size, uint32_t(n - 1) * size + dataOffset, path);
    outcome = CompareNames(key, record + Member::MemberName.Offset);
    found = n;
    n = outcome == 0   ? Get(record, TreeNode::LeftLink)
        : outcome == 2 ? Get(record, TreeNode::RightLink)
                       : 0;
  }
  if (outcome == 1) ReadAt(fd, record, size, uint32_t(found - 1) * size + dataOffset, path);
}

void ListSubboards() {
  NameIndex lasts = IndexNames(Subboards, true);
  for (long i = 0; i < Subboards.Count; ++i)
    Subboards.Entries[i].Target = Find(lasts, Subboards, Subboards.Entries[i].Name);
  free(lasts.Slots);

  // The caller's name as the member tree's key: its first MemberKeyRoom
  // characters, upper-cased.
  const uint8_t* name = CurrentUser + User::UserName.Offset;
  uint8_t key[MemberKeyRoom + 1];
  key[0] = name[0] < MemberKeyRoom ? name[0] : MemberKeyRoom;
  for (int k = 0; k < key[0]; ++k) {
    uint8_t c = name[1 + k];
    key[1 + k] = c >= 'a' && c <= 'z' ? uint8_t(c - 0x20) : c;
  }
  int16_t level = Get(CurrentUser, User::AccessLevel);
  const uint8_t* flags = CurrentUser + User::AccessFlags.Offset;

  for (long i = 0; i < Subboards.Count; ++i) {
    const Entry& s = Subboards.Entries[i];
    if (!CanAccess(s, level, flags) || !s.Listed) continue;
    ++Calls.Listed;
    // The header refreshes the entry the name finds, and the files lie in
    // that entry's directory.
    Entry& target = Subboards.Entries[s.Target];
    char path[PathRoom];
    JoinPath(path, target.Path, s.Name, ".HDR");
    int hdr = OpenFile(path, O_RDWR), mbr = -1;
    if (hdr >= 0) {
      uint8_t header[FileHeader::Size], base[BaseHeader::Size];
      ReadAt(hdr, header, sizeof header, 0, path);
      ReadAt(hdr, base, sizeof base, BaseHeader::Offset, path);
      target.MinLevel = Get(base, BaseHeader::MinLevel);
      memcpy(target.Flags, Get(base, BaseHeader::RequiredFlags).Bytes, sizeof target.Flags);
      target.Listed = Get(base, BaseHeader::Listed);
      JoinPath(path, target.Path, s.Name, ".MBR");
      mbr = OpenFile(path, O_RDWR);
      if (mbr >= 0) FindMember(mbr, key, path);
    }
    CloseFile(hdr);
    CloseFile(mbr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && chdir(argv[1]) != 0) Stop(2, "cannot enter %s: %s", argv[1], strerror(errno));
  SetUpCaller();
  LoadConfiguration();
  LoadSubboards();
  char name[OrderFileNameKept + 1], orderFile[PathRoom];
  TakeText(name, ConfigRecord, Config::OrderFileName, OrderFileNameKept);
  JoinPath(orderFile, "", name[0] ? name : "MAIN.SUB");
  int probe = OpenFile(orderFile, O_RDWR);
  if (probe >= 0) {
    CloseFile(probe);
    ApplyOrderFile(orderFile);
  }
  ListSubboards();
  CloseConfiguration();

  unsigned long total =
      Calls.Opens + Calls.Reads + Calls.Writes + Calls.Closes + Calls.Stats + Calls.Fstats;
  fprintf(stderr,
          "floor: listed %lu subboards; %lu file calls (%lu opens, %lu failed, %lu reads, "
          "%lu writes, %lu closes, %lu stats, %lu fstats)\n",
          Calls.Listed, total, Calls.Opens, Calls.FailedOpens, Calls.Reads, Calls.Writes,
          Calls.Closes, Calls.Stats, Calls.Fstats);
  return 0;
}
