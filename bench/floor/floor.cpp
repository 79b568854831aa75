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
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t ConfigSize = 6858;
constexpr int PathRoom = 256;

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

int16_t Get16(const uint8_t* p) { return int16_t(p[0] | p[1] << 8); }
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t Get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// A length-prefixed string of at most `room` characters, as a C string.
void TakeString(char* out, const uint8_t* field, int room) {
  int n = field[0] < room ? field[0] : room;
  memcpy(out, field + 1, size_t(n));
  out[n] = 0;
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

uint8_t Config[ConfigSize];
char HomeDirectory[PathRoom];  // where CONFIG.SL2 was found: "" or ending in "/"
char DataDirectory[64];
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
  int16_t nodeCount = Get16(Config + 59);
  static const uint8_t Zeros[128] = {};
  for (long n = long(st.st_size / 128); n <= nodeCount; ++n) {
    ++Calls.Writes;
    if (pwrite(NodesFd, Zeros, 128, off_t(n) * 128) != 128) Stop(2, "cannot extend NODES.SL2");
  }
  uint8_t scratch[128];
  ReadAt(NodesFd, scratch, sizeof scratch, uint32_t(Get16(Config + 57)) * 128, path);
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
  ReadAt(ConfigFd, Config, ConfigSize, 0, path);
  if (Get16(Config + 59) > 1) Stop(2, "a multinode host: the floor takes no locks");
  if (Get16(Config + 61) < 200) Stop(1, "ConfigVersion %d", Get16(Config + 61));
  TakeString(DataDirectory, Config + 155, 45);
  OpenNodeTable();
}

uint8_t CurrentUser[256];

void SetUpCaller() {
  CurrentUser[199] = 24;
  LoadConfiguration();
  char path[PathRoom];
  JoinPath(path, DataDirectory, "USER.SL2");
  int fd = OpenFile(path, O_RDWR);
  if (fd >= 0) {
    uint8_t header[12], nodeZero[128];
    ReadAt(fd, header, sizeof header, 0, path);
    ReadAt(NodesFd, nodeZero, sizeof nodeZero, 0, "NODES.SL2");
    int32_t number = Config[1168] ? Get32(Config + 616) : Get32(nodeZero + 4);
    uint16_t size = GetU16(header + 2);
    if (number >= 1)
      ReadAt(fd, CurrentUser, size < 256 ? size : 256,
             uint32_t(number - 1) * size + uint32_t(Get32(header + 4)), path);
    CloseFile(fd);
  }
  CloseConfiguration();
}

// ---- subboard chain -------------------------------------------------------

struct Subboard {
  char Name[9];
  char Path[41];
  int16_t MinLevel;
  uint8_t Flags[4];
  uint8_t Listed;
  long Target;  // the entry the name finds: the last one of exactly this name
};

struct Chain {
  Subboard* Entries = nullptr;
  long Count = 0, Room = 0;
} Subboards;

Subboard& Append(Chain& chain) {
  if (chain.Count == chain.Room) {
    chain.Room = chain.Room ? chain.Room * 2 : 256;
    chain.Entries = static_cast<Subboard*>(Grow(chain.Entries, size_t(chain.Room) * sizeof(Subboard)));
  }
  return chain.Entries[chain.Count++];
}

void TakeRecord(const uint8_t* record) {
  Subboard& s = Append(Subboards);
  TakeString(s.Name, record + 17, 8);
  TakeString(s.Path, record + 26, 40);
  s.MinLevel = Get16(record + 108);
  memcpy(s.Flags, record + 110, 4);
  s.Listed = record[145];
}

// Key order with one record buffer: a record with a left subtree is read
// again once that subtree is done, as the walk shares its buffer.
void LoadSubboards() {
  char path[PathRoom];
  JoinPath(path, DataDirectory, "SUBBOARD.SL2");
  int fd = OpenFile(path, O_RDWR);
  if (fd < 0) return;
  uint8_t header[12], tree[12];
  ReadAt(fd, header, sizeof header, 0, path);
  ReadAt(fd, tree, sizeof tree, 12, path);
  uint16_t size = GetU16(header + 2);
  uint32_t dataOffset = uint32_t(Get32(header + 4));
  if (size < 146) Stop(2, "SUBBOARD.SL2 records of %u bytes", size);
  static uint8_t record[65536];
  static int32_t pending[1 << 16];
  int depth = 0;
  for (int32_t n = Get32(tree);;) {
    if (n != 0) {
      ReadAt(fd, record, size, uint32_t(n - 1) * size + dataOffset, path);
      int32_t left = Get32(record + 1);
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
    n = Get32(record + 5);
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

bool CanAccess(const Subboard& s, int16_t level, const uint8_t* flags) {
  if (level >= 254) return true;
  for (int b = 0; b < 4; ++b)
    if (s.Flags[b] & ~flags[b]) return false;
  return s.MinLevel <= level;
}

// The key and a record's name, both length-prefixed and at most 25
// characters long: 0 before, 1 equal, 2 after.
int CompareNames(const uint8_t* key, const uint8_t* name) {
  int keyLength = key[0], nameLength = name[0] < 25 ? name[0] : 25;
  int common = keyLength < nameLength ? keyLength : nameLength;
  int c = memcmp(key + 1, name + 1, size_t(common));
  if (c != 0) return c < 0 ? 0 : 2;
  return keyLength == nameLength ? 1 : keyLength < nameLength ? 0 : 2;
}

// One search down the member tree, then the found record read once more.
void FindMember(int fd, const uint8_t* key, const char* path) {
  uint8_t header[12], tree[12];
  ReadAt(fd, header, sizeof header, 0, path);
  uint16_t size = GetU16(header + 2);
  uint32_t dataOffset = uint32_t(Get32(header + 4));
  if (size < 43) Stop(2, "member records of %u bytes in %s", size, path);
  static uint8_t record[65536];
  ReadAt(fd, tree, sizeof tree, 12, path);
  int32_t found = 0;
  int outcome = 0, levels = 0;
  for (int32_t n = Get32(tree); n != 0;) {
    if (++levels > (1 << 20)) Stop(2, "member tree of %s too deep or cyclic", path);
    ReadAt(fd, record, size, uint32_t(n - 1) * size + dataOffset, path);
    outcome = CompareNames(key, record + 17);
    found = n;
    n = outcome == 0 ? Get32(record + 1) : outcome == 2 ? Get32(record + 5) : 0;
  }
  if (outcome == 1) ReadAt(fd, record, size, uint32_t(found - 1) * size + dataOffset, path);
}

void ListSubboards() {
  NameIndex lasts = IndexNames(Subboards, true);
  for (long i = 0; i < Subboards.Count; ++i)
    Subboards.Entries[i].Target = Find(lasts, Subboards, Subboards.Entries[i].Name);
  free(lasts.Slots);

  uint8_t key[26];
  key[0] = CurrentUser[17] < 25 ? CurrentUser[17] : 25;
  for (int k = 0; k < key[0]; ++k) {
    uint8_t c = CurrentUser[18 + k];
    key[1 + k] = c >= 'a' && c <= 'z' ? uint8_t(c - 0x20) : c;
  }
  int16_t level = Get16(CurrentUser + 206);
  const uint8_t* flags = CurrentUser + 202;

  for (long i = 0; i < Subboards.Count; ++i) {
    const Subboard& s = Subboards.Entries[i];
    if (!CanAccess(s, level, flags) || !s.Listed) continue;
    ++Calls.Listed;
    // The header refreshes the entry the name finds, and the files lie in
    // that entry's directory.
    Subboard& target = Subboards.Entries[s.Target];
    char path[PathRoom];
    JoinPath(path, target.Path, s.Name, ".HDR");
    int hdr = OpenFile(path, O_RDWR), mbr = -1;
    if (hdr >= 0) {
      uint8_t header[12], base[128];
      ReadAt(hdr, header, sizeof header, 0, path);
      ReadAt(hdr, base, sizeof base, 12, path);
      target.MinLevel = Get16(base);
      memcpy(target.Flags, base + 2, 4);
      target.Listed = base[112];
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
  char name[58], orderFile[PathRoom];
  TakeString(name, Config + 5800, 57);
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
