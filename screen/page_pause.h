// The page pause under each full page of the listing.
#pragma once

namespace screen {

// Set when the caller chooses Stop; the listing tests it after each counted line.
extern bool StopRequested;

}  // namespace screen
