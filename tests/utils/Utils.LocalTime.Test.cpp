#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "Utils.LocalTime.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// The fields name the same instant again (mktime reads them in the same zone), with the milliseconds apart,
// also before 1970 where the division rounds the other way.
TEST(LocalTimeTest, FieldsAndMillisecondsNameTheInstant) {
  for (const long long ms : {0LL, 1LL, 999LL, 1000LL, -1LL, -999LL, -1000LL, -1001LL, 1709802304032LL}) {
    const system_clock::time_point time{milliseconds(ms)};
    LocalTime::TLocalTime local = LocalTime::Of(time);
    ASSERT_GE(local.Millis, 0) << ms;
    ASSERT_LE(local.Millis, 999) << ms;
    const std::time_t seconds = std::mktime(&local.Fields);
    EXPECT_EQ(static_cast<long long>(seconds) * 1000 + local.Millis, ms);
  }
}

} // namespace
