#include "Utils.Wrapper.h"

#include <algorithm>
#include <stdexcept>

TqoroClock::TimePoint TqoroClock::Now() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FIsSetNow ? FNow : std::chrono::system_clock::now();
}

void TqoroClock::SetNow(TimePoint value) {
  std::lock_guard<std::mutex> guard(FLock);
  FNow = value;
  FIsSetNow = true;
}

void TqoroClock::ClearNow() {
  std::lock_guard<std::mutex> guard(FLock);
  FIsSetNow = false;
}

TqoroClock& GetQoroClock() {
  static TqoroClock clock;
  return clock;
}

TQoroRandom::TQoroRandom()
    : FGenerator(static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}())) {}

int TQoroRandom::NextScripted() {
  const int value = FRandomArray[FRandomIndex];
  FRandomIndex = (FRandomIndex + 1) % FRandomArray.size();
  return value;
}

int TQoroRandom::Random(int range) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FRandomArray.empty()) {
    const int value = NextScripted();
    return value >= range ? range - 1 : value;
  }
  if (range <= 0)
    return 0;
  return std::uniform_int_distribution<int>(0, range - 1)(FGenerator);
}

std::string TQoroRandom::RandomFrom(const std::vector<std::string>& values) {
  if (values.empty())
    throw std::invalid_argument("RandomFrom: no values to choose from");
  std::lock_guard<std::mutex> guard(FLock);
  size_t index;
  if (!FRandomArray.empty()) {
    const int scripted = NextScripted();
    index = scripted < 0 ? 0 : std::min(static_cast<size_t>(scripted), values.size() - 1);
  } else {
    index = std::uniform_int_distribution<size_t>(0, values.size() - 1)(FGenerator);
  }
  return values[index];
}

void TQoroRandom::SetRandomIndex(const std::vector<int>& indexes) {
  std::lock_guard<std::mutex> guard(FLock);
  FRandomArray = indexes;
  FRandomIndex = 0;
}

void TQoroRandom::ClearRandomIndex() {
  std::lock_guard<std::mutex> guard(FLock);
  FRandomArray.clear();
  FRandomIndex = 0;
}

TQoroRandom& GetQoroRandom() {
  static TQoroRandom random;
  return random;
}
