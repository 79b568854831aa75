// One line per subboard the caller may see: joined mark, name, description,
// message and new counts, sub-sysop; paged, and added into the totals.
#pragma once

namespace driver {

// Returns after the last entry; a Stop at a page pause ends the program
// through FinishListing with exit code 1 instead.
void ListSubboards();

}  // namespace driver
