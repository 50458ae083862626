#pragma once
// Random digit strings and random alphanumeric strings, drawn through the program's random source
// (so a test can script them with SetRandomIndex).
#include <string>

#include "Utils.Wrapper.h"

class QoroStrRandom {
public:
  // len characters from "0123456789"; "" when len is 0 or less.
  static std::string GetNumber(int len, TQoroRandom& random = GetQoroRandom());
  // len characters from the 62 ASCII digits and letters ("0-9", "a-z", "A-Z" in that order); "" when
  // len is 0 or less.
  static std::string GetStr(int len, TQoroRandom& random = GetQoroRandom());
};
