// What the file services remember of what they read, so that a listing of
// thousands of message bases costs a few calls per base: pages of files,
// the names of directories and the ways to directories. Each is kept only
// while it cannot differ from the disk, but for the one case named below.
//
// Pages. The first small read of a file (or the first since it was
// forgotten) takes the 4 KiB page from where it starts, in one read; reads
// that lie inside a page are copied from it, and one that runs on past its
// page takes the next page from there. Four pages are kept, one per
// handle. A handle's page is forgotten when it is closed; every page when
// anything is written through any handle, when a lock is taken, when share
// checks are turned on or off, and at every wait that lets time pass
// (forgetting them is the machine's wait step), so another program's
// change is read after any wait. With share checks on, a page is taken only
// where no other handle holds a write lock anywhere in it (dosfile_posix.cpp
// asks): a piece answered from it is what a read made at the page's own read
// would have answered.
//
// Directory listings. The names of a directory the walk had to search (a
// name not as written on disk) are kept, sorted by their case-folded form,
// for the 64 directories used last. A listing answers only while the
// directory's device, inode, modification and change times are those it was
// read at, and only if it was read whole at least two seconds after the
// directory last changed (a change within one time stamp cannot hide); else
// the directory is read again.
//
// Ways. For the directory part of a path as written (MSG\042\ of
// MSG\042\GEN.HDR, with its base), the native directory the walk found, its
// device and inode, for the 64 used last. A way is taken while a stat of
// that native directory finds the same directory there; else the path is
// walked anew. The one case it answers stale: a directory made beside one on
// the way, differing from it only in case, is not looked for while the way
// still leads to its directory (DOS nodes cannot make such a pair).
//
// The listings and ways take a directory's stat: they are declared in
// posix/read_cache_posix.h, for the walk.
#pragma once
#include <cstdint>

namespace platform {

constexpr uint32_t PageSize = 4096;

struct Page {
  int Handle = -1;  // -1: empty
  uint32_t Start = 0;
  uint32_t Size = 0;
  uint64_t LastUse = 0;
  alignas(64) char Bytes[PageSize];
};

// What the pages make of a read of `count` bytes at `position` through `handle`.
enum class PageAnswer : uint8_t {
  Copied,      // the handle's page held them: they are in `to`
  ReadAsAsked, // the handle's page lies elsewhere: read as asked, no page taken
  TakePage,    // `page` is the one to read from `position` into: forgotten first, then kept
};
PageAnswer LookUpPage(int handle, uint32_t position, uint16_t count, void* to, Page*& page);
// `page` holds `size` bytes of `handle` from `start` on.
void KeepPage(Page& page, int handle, uint32_t start, uint32_t size);
void ForgetPage(Page& page);
void ForgetPageOf(int handle);
void ForgetPages();
// False while the tests that count or fail a reader's own reads have turned
// the pages off (UseReadPages in platform/testing.h).
bool ReadPagesInUse();

}  // namespace platform
