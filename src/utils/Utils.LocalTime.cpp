#include "Utils.LocalTime.h"

#include <mutex>

namespace LocalTime {

void Init() {
  static std::once_flag read;
  std::call_once(read, [] { tzset(); });
}

TLocalTime Of(std::chrono::system_clock::time_point time) {
  Init();
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
  int millis = static_cast<int>(sinceEpoch % 1000);
  if (millis < 0) { // before 1970: the second below, counted up
    millis += 1000;
    --seconds;
  }
  TLocalTime local;
  local.Millis = millis;
  // localtime_r reads the zone that Init() set up; unlike tzset() it never replaces it.
  localtime_r(&seconds, &local.Fields);
  return local;
}

} // namespace LocalTime
