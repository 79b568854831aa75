// The portable half of DOS path resolution: a DOS path taken apart into the
// native directory it starts from and its components, native paths built in
// one fixed buffer, and the names of a directory looked up without regard to case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// A mapped drive's directory and the DOS path after it; a longer path names nothing.
constexpr size_t NativePathRoom = 4096;

// A native path built in place: NUL-terminated, never longer than its room.
struct NativePath {
  char Text[NativePathRoom];
  size_t Length = 0;
};

bool SamePath(const NativePath& a, const NativePath& b);
// Empty means the current directory.
inline const char* PathOrDot(const NativePath& path) { return path.Length ? path.Text : "."; }

// A DOS path taken apart where it lies.
struct DosPathView {
  std::string_view Base;  // "" (the current directory), "/" or a mapped drive's directory
  std::string_view Rest;  // the components with the separators between them
  char Drive = 0;         // the drive letter, upper case, of a path on a drive; 0 for none
};

// 0, or 3 for a drive letter that no QUORVEX_DRIVE_ variable maps (Drive
// then says which). "X:NAME" starts at the drive's root too: a drive has no
// current directory of its own here.
int SplitDosPathView(std::string_view dosPath, DosPathView& parts);
// Takes the next component off the front of `rest`, skipping empty ones; "" when none is left.
std::string_view NextComponent(std::string_view& rest);

// `path` becomes `base`; false when it does not fit.
bool StartPath(NativePath& path, std::string_view base);
// Appends "/" (unless the path is empty or ends in one) and `name`; false when it does not fit.
bool AppendComponent(NativePath& path, std::string_view name);
// Cuts `path` back to `length` characters, the length it had before an append.
void CutPath(NativePath& path, size_t length);
// The components joined as they are written, after the base; "." when there are none.
bool LiteralPath(const DosPathView& parts, NativePath& path);

// The names of one directory, kept in one block and ordered by their
// case-folded form, so that a name is found without regard to case by a
// binary search rather than a scan.
struct DirectoryNames {
  std::vector<char> Text;       // each name followed by a NUL
  std::vector<uint32_t> Order;  // offsets in Text, sorted by folded name, then by name
};

void ClearNames(DirectoryNames& names);
void AddName(DirectoryNames& names, std::string_view name);
// Call once all names are added, before FindName.
void SortNames(DirectoryNames& names);
// `name` itself when the directory holds it; otherwise the smallest name that
// differs from it only in case; "" when there is none.
std::string_view FindName(const DirectoryNames& names, std::string_view name);

}  // namespace platform
