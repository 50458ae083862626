#pragma once
// Local calendar time for every thread of the program.
//
// The C library keeps one process-wide time-zone state. Reading it through `tzset()` on every call (as
// some libraries do for each local date they format) rewrites that state, so two threads stamping log
// lines at once would race on it. Here the zone is read once per process and every later conversion only
// reads it.
#include <chrono>
#include <ctime>

namespace LocalTime {

struct TLocalTime {
  std::tm Fields{}; // as localtime_r fills it: tm_year counts from 1900, tm_mon from 0
  int Millis = 0;   // 0..999
};

// Reads the system time zone once; later calls do nothing. The program calls it at start, before any
// thread of its own runs; every conversion below calls it too.
void Init();

// The local calendar time of `time`, with its milliseconds.
TLocalTime Of(std::chrono::system_clock::time_point time);

} // namespace LocalTime
