// The one decimal writer of the screen, the log and the stop lines.
#include "platform/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Decimal, SignDigitsAndZerosInFront) {
  struct Case {
    int64_t Value;
    int MinDigits;
    const char* Text;
  } cases[] = {
      {0, 1, "0"},
      {7, 2, "07"},
      {-5, 2, "-05"},  // the sign before the zeros
      {2026, 4, "2026"},
      {12345, 2, "12345"},  // never cut
      {INT32_MIN, 1, "-2147483648"},
      {INT64_MAX, 1, "9223372036854775807"},
      {INT64_MIN, 1, "-9223372036854775808"},
      {1, 40, "00000000000000000001"},  // at most 20 digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(std::string(platform::DecimalOf(c.Value, c.MinDigits).View()), c.Text);
  }
}

}  // namespace
