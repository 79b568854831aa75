// The driver's state: what one run of the listing adds up and remembers.
// Reset whole by RunStartupStages.
#pragma once
#include <cstdint>

namespace driver {

struct ListingTotalsRecord {
  int32_t TotalMessages = 0;
  int32_t TotalNewJoined = 0;
};

struct DriverState {
  ListingTotalsRecord ListingTotals;
  // Lines the listing drew, and those of them without counts (no base).
  int32_t LinesListed = 0;
  int32_t LinesWithoutCounts = 0;
  // The attribute the console had at start-up, blink bit cleared.
  uint8_t StartupAttribute = 7;
};
extern DriverState State;

}  // namespace driver
