#pragma once
// A clock whose time can be fixed, and the process-wide random source that can replay a script.
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

class TqoroClock {
public:
  using TimePoint = std::chrono::system_clock::time_point;
  TimePoint Now() const;
  void SetNow(TimePoint value);
  void ClearNow();

private:
  mutable std::mutex FLock;
  bool FIsSetNow = false;
  TimePoint FNow{};
};
TqoroClock& GetQoroClock();

// The random source of the whole program. Drawing is guarded by a lock, so any thread may draw.
// The script (SetRandomIndex) is meant for tests: while one is set, draws follow it in a cycle.
class TQoroRandom {
public:
  TQoroRandom();
  // A value from 0 to range - 1; with a script, the next scripted value (range - 1 when it is range
  // or more; a negative value is returned unchanged).
  int Random(int range);
  // A random element; with a script, the element at the next scripted index (limited to the last).
  // Throws std::invalid_argument for an empty array.
  std::string RandomFrom(const std::vector<std::string>& values);
  void SetRandomIndex(const std::vector<int>& indexes);
  void ClearRandomIndex();

private:
  int NextScripted();

  std::mutex FLock;
  std::mt19937 FGenerator;
  std::vector<int> FRandomArray;
  size_t FRandomIndex = 0;
};
TQoroRandom& GetQoroRandom();
