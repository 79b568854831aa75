/*
 * Takes DOS paths apart as text, with the environment consulted for drive letters; the disk is not
 * searched, so letter case and ".." stay unresolved in the components. It also resets a DosFile to
 * a named, closed state and compares names by ASCII case folding.
 */
#include "platform/dosfile.h"

#include "platform/dospath.h"
#include "platform/environment.h"

namespace platform {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Nothing is closed here, so a handle still open must be closed first; a path beyond MaxDosPath is
// cut, not rejected.
void AssignFile(DosFile& file, std::string_view dosPath) {
  file.Name.assign(dosPath.substr(0, MaxDosPath));
  file.Handle = -1;
  file.IsOpen = false;
}

std::string_view FileNameOf(const DosFile& file) { return file.Name; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

int SplitDosPath(std::string_view dosPath, DosPathParts& parts) {
  // Cleared first, so an unmapped drive returns with both fields empty.
  parts = DosPathParts{};
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    // "X:NAME" has no current directory of its own here: it starts at the drive's root too.
    std::string upper = std::string("QUORVEX_DRIVE_") + Upper(rest[0]);
    std::string lower = std::string("QUORVEX_DRIVE_") + char(Upper(rest[0]) - 'A' + 'a');
    std::string root = GetEnvironment(upper);
    // An empty value counts as unset; the upper-case name wins.
    if (root.empty()) root = GetEnvironment(lower);
    if (root.empty()) return DosPathNotFound;
    parts.Base = root;
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    parts.Base = "/";
  } else {
    parts.Base = ".";
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    // Leading, doubled and trailing separators give empty pieces, dropped here: "\MSG\\A\" yields
    // MSG and A.
    if (end > start) parts.Components.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return DosOk;
}

}  // namespace platform
