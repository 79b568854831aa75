#include "platform/dos/dospath.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/dos/doserror.h"
#include "platform/text/ascii.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Byte order of the names with a to z read as A to Z.
int CompareFolded(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    uint8_t x = UpcaseAsciiByte(uint8_t(a[i])), y = UpcaseAsciiByte(uint8_t(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::string_view NameAt(const DirectoryNames& names, uint32_t offset) {
  return names.Text.data() + offset;
}

constexpr uint64_t EveryByte = 0x0101010101010101ull;
constexpr uint64_t HighBits = 0x8080808080808080ull;

// The high bit of each byte of `x` that is zero.
constexpr uint64_t ZeroBytes(uint64_t x) {
  return ~(((x & ~HighBits) + ~HighBits) | x | ~HighBits);
}

// No "\" and no "//" in the eight characters of `x` (the first in the low
// byte), nor a "/" opening them after one that closed the block before.
[[gnu::always_inline]] inline bool PlainBlock(uint64_t x, uint64_t& slashBefore) {
  const uint64_t slashes = ZeroBytes(x ^ EveryByte * '/');
  const bool plain = ZeroBytes(x ^ EveryByte * '\\') == 0 &&
                     (slashes & (slashes << 8 | slashBefore)) == 0;
  slashBefore = slashes >> 56;
  return plain;
}

// No "\" and no "//" in the text: a native path already, but for its ends.
bool PlainSeparators(std::string_view text) {
  const size_t size = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (size >= 8) {
      // Eight at a time; a last block that overlaps the one before holds
      // the pair that crosses into it itself.
      uint64_t slashBefore = 0, x;
      size_t at = 0;
      for (; at + 8 < size; at += 8) {
        std::memcpy(&x, text.data() + at, sizeof x);
        if (!PlainBlock(x, slashBefore)) return false;
      }
      if (at != size - 8) slashBefore = 0;
      std::memcpy(&x, text.data() + size - 8, sizeof x);
      return PlainBlock(x, slashBefore);
    }
  }
  for (size_t i = 0; i < size; ++i)
    if (text[i] == '\\' || (text[i] == '/' && i + 1 < size && text[i + 1] == '/')) return false;
  return true;
}

}  // namespace

bool SamePath(const NativePath& a, const NativePath& b) {
  return a.Length == b.Length && std::memcmp(a.Text, b.Text, a.Length) == 0;
}

int SplitDosPathView(std::string_view dosPath, DosPathView& parts) {
  parts = DosPathView{};
  if (dosPath.size() >= 2 && dosPath[1] == ':' && IsLetter(dosPath[0])) {
    parts.Drive = UpcaseAsciiChar(dosPath[0]);
    char variable[] = "QUORVEX_DRIVE_?";
    variable[sizeof variable - 2] = parts.Drive;
    const char* root = std::getenv(variable);
    if (!root || !*root) {
      variable[sizeof variable - 2] = char(parts.Drive - 'A' + 'a');
      root = std::getenv(variable);
    }
    if (!root || !*root) return DosPathNotFound;
    parts.Base = root;
    parts.Rest = dosPath.substr(2);
  } else {
    if (!dosPath.empty() && IsSeparator(dosPath[0])) parts.Base = "/";
    parts.Rest = dosPath;
  }
  return DosOk;
}

std::string_view NextComponent(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsSeparator(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !IsSeparator(rest[end])) ++end;
  std::string_view component = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return component;
}

bool StartPath(NativePath& path, std::string_view base) {
  path.Length = 0;
  path.Text[0] = '\0';
  if (base.size() >= NativePathRoom) return false;
  if (!base.empty()) std::memcpy(path.Text, base.data(), base.size());
  path.Length = base.size();
  path.Text[path.Length] = '\0';
  return true;
}

bool AppendComponent(NativePath& path, std::string_view name) {
  bool slash = path.Length > 0 && path.Text[path.Length - 1] != '/';
  if (path.Length + slash + name.size() >= NativePathRoom) return false;
  if (slash) path.Text[path.Length++] = '/';
  if (!name.empty()) std::memcpy(path.Text + path.Length, name.data(), name.size());
  path.Length += name.size();
  path.Text[path.Length] = '\0';
  return true;
}

void CutPath(NativePath& path, size_t length) {
  path.Length = length;
  path.Text[length] = '\0';
}

bool LiteralPath(const DosPathView& parts, NativePath& path) {
  if (!StartPath(path, parts.Base)) return false;
  std::string_view rest = parts.Rest;
  // Most host paths are written as native ones already: copied whole.
  if (!rest.empty() && rest.front() != '/' && rest.back() != '/' && PlainSeparators(rest))
    return AppendComponent(path, rest);
  // One pass over the characters: a run of separators becomes one "/" when a
  // component follows it, as does the start after a base.
  char* text = path.Text;
  size_t length = path.Length;
  bool separate = length > 0;
  for (char c : parts.Rest) {
    if (IsSeparator(c)) {
      separate = true;
      continue;
    }
    if (length + 2 >= NativePathRoom) return false;
    if (separate && length > 0 && text[length - 1] != '/') text[length++] = '/';
    separate = false;
    text[length++] = c;
  }
  text[length] = '\0';
  path.Length = length;
  if (length == 0) return StartPath(path, ".");
  return true;
}

void ClearNames(DirectoryNames& names) {
  names.Text.clear();
  names.Order.clear();
}

void AddName(DirectoryNames& names, std::string_view name) {
  names.Order.push_back(uint32_t(names.Text.size()));
  names.Text.insert(names.Text.end(), name.begin(), name.end());
  names.Text.push_back('\0');
}

void SortNames(DirectoryNames& names) {
  std::sort(names.Order.begin(), names.Order.end(), [&](uint32_t a, uint32_t b) {
    std::string_view x = NameAt(names, a), y = NameAt(names, b);
    int folded = CompareFolded(x, y);
    return folded != 0 ? folded < 0 : x < y;
  });
}

std::string_view FindName(const DirectoryNames& names, std::string_view name) {
  auto at = std::lower_bound(names.Order.begin(), names.Order.end(), name,
                             [&](uint32_t offset, std::string_view wanted) {
                               return CompareFolded(NameAt(names, offset), wanted) < 0;
                             });
  std::string_view smallest;
  for (; at != names.Order.end(); ++at) {
    std::string_view candidate = NameAt(names, *at);
    if (CompareFolded(candidate, name) != 0) break;
    if (candidate == name) return candidate;
    if (smallest.empty()) smallest = candidate;
  }
  return smallest;
}

}  // namespace platform
