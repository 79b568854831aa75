// A listing line's counts and marks from what the base and the member search left.
#include "driver/listing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using driver::LineCounts;
using driver::LineFacts;

// The two wrap rows need the ends of the range: Min32 - 1 wraps to Max32 and is taken as new
// messages, while Max32 - (-1) wraps to Min32, which is negative and so counts as none.
constexpr int32_t Min32 = INT32_MIN;
constexpr int32_t Max32 = INT32_MAX;

TEST(ListingLineCounts, CountsAndMarksFromTheBaseAndTheMemberRecord) {
  struct Case {
    // Both structs are filled by position, in the order the column comment gives, so a field added
    // to or moved in either one shifts the meaning of the rows.
    LineFacts facts;
    // For an opened base the rows expect the smaller of MessageCount and HighMessage as the shown
    // count, but HighMessage itself in the total. With 100, 120 and LastRead 90, a joined line
    // shows 100, adds 120 and has 120 - 90 = 30 new.
    LineCounts expected;
    const char* what;
  } cases[] = {
      // clang-format off
      // Opened, MemberNumber, MessageCount, HighMessage, LastRead, IsCurrent
      //        JoinedMark, InvertBlink, CountsShown, ShownCount, NewCount, AddedMessages, AddedNewJoined
      {{true, 0, 100, 120, 7, false},      {"  ", false, true, 100, 0, 120, 0},   "not a member: a stale LastRead is ignored"},
      {{true, 0, 10, 10, 0, true},         {"+ ", true, true, 10, 0, 10, 0},      "current, not joined"},
      {{true, 4, 100, 120, 90, true},      {"* ", true, true, 100, 30, 120, 30},  "joined and current"},
      {{true, 1, 5, 7, 0, false},          {"* ", false, true, 5, 7, 7, 7},       "joined, not current"},
      {{true, 2, 160, 150, 200, false},    {"* ", false, true, 150, 0, 150, 0},   "LastRead above HighMessage"},
      {{true, 0, 120, 150, 0, false},      {"  ", false, true, 120, 0, 150, 0},   "MessageCount below HighMessage"},
      {{true, 9, 12345, 12345, 0, false},  {"* ", false, true, 12345, 12345, 12345, 12345}, "12345 counts"},
      {{false, 0, 100, 120, 7, false},     {"  ", false, false, 0, 0, 0, 0},      "base not opened: the header left behind counts for nothing"},
      {{false, 0, 3, 3, 0, true},          {"+ ", true, false, 0, 0, 0, 0},       "base not opened, current"},
      {{true, 3, 3, -5, 0, false},         {"* ", false, true, -5, 0, -5, 0},     "negative HighMessage shown and added"},
      {{true, 3, 50, 50, -10, false},      {"* ", false, true, 50, 60, 50, 60},   "negative LastRead"},
      {{true, 3, 0, Min32, 1, false},      {"* ", false, true, Min32, Max32, Min32, Max32}, "difference wraps to the largest count"},
      {{true, 3, Max32, Max32, -1, false}, {"* ", false, true, Max32, 0, Max32, 0}, "difference wraps negative: none new"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LineCounts got = driver::CountsOfLine(c.facts);
    EXPECT_EQ(got.JoinedMark, c.expected.JoinedMark);
    EXPECT_EQ(got.InvertBlink, c.expected.InvertBlink);
    EXPECT_EQ(got.CountsShown, c.expected.CountsShown);
    // A base that was not opened shows no counts, so the zeros its rows hold in these two columns
    // are not compared. The added amounts below are compared for every row.
    if (got.CountsShown) {
      EXPECT_EQ(got.ShownCount, c.expected.ShownCount);
      EXPECT_EQ(got.NewCount, c.expected.NewCount);
    }
    EXPECT_EQ(got.AddedMessages, c.expected.AddedMessages);
    EXPECT_EQ(got.AddedNewJoined, c.expected.AddedNewJoined);
  }
}

}  // namespace
