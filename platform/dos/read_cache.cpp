#include "platform/dos/read_cache.h"

#include <cstring>

#include "platform/machine/machine.h"
#include "platform/testing.h"

namespace platform {
namespace {

// A base's header and member files are open together; the rest is spare.
Page Pages[4];
uint64_t PageUses = 0;
bool PagesInUse = true;

// Pages are kept only until the program waits.
const bool ForgottenAtWaits = (SetWaitStep(ForgetPages), true);

}  // namespace

PageAnswer LookUpPage(int handle, uint32_t position, uint16_t count, void* to, Page*& page) {
  Page* own = nullptr;
  Page* oldest = &Pages[0];
  for (Page& p : Pages) {
    if (p.Handle == handle) {
      own = &p;
      break;
    }
    if (p.Handle < 0 || (oldest->Handle >= 0 && p.LastUse < oldest->LastUse)) oldest = &p;
  }
  if (own && position >= own->Start && uint64_t(position) + count <= uint64_t(own->Start) + own->Size) {
    own->LastUse = ++PageUses;
    std::memcpy(to, own->Bytes + (position - own->Start), count);
    return PageAnswer::Copied;
  }
  // The first read of a file (or the first since a wait), or one that goes
  // on past its page (a file read record after record), is worth a page; a
  // read elsewhere is made as it is asked.
  if (own && !(position >= own->Start && position <= own->Start + own->Size))
    return PageAnswer::ReadAsAsked;
  page = own ? own : oldest;
  return PageAnswer::TakePage;
}

void KeepPage(Page& page, int handle, uint32_t start, uint32_t size) {
  page.Handle = handle;
  page.Start = start;
  page.Size = size;
  page.LastUse = ++PageUses;
}

void ForgetPage(Page& page) { page.Handle = -1; }

void ForgetPageOf(int handle) {
  for (Page& p : Pages)
    if (p.Handle == handle) p.Handle = -1;
}

void ForgetPages() {
  for (Page& p : Pages) p.Handle = -1;
}

bool ReadPagesInUse() { return PagesInUse; }

void UseReadPages(bool on) {
  PagesInUse = on;
  ForgetPages();
}

}  // namespace platform
