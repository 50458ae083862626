#include "Utils.Random.h"

#include <string_view>

namespace {

std::string Draw(int len, std::string_view alphabet, TQoroRandom& random) {
  std::string out;
  if (len <= 0)
    return out;
  out.reserve(static_cast<size_t>(len));
  const int range = static_cast<int>(alphabet.size());
  for (int i = 0; i < len; ++i) {
    // A scripted value may be negative; keep it inside the alphabet rather than read outside it.
    const int index = random.Random(range);
    out.push_back(alphabet[static_cast<size_t>(index < 0 ? 0 : index)]);
  }
  return out;
}

} // namespace

std::string QoroStrRandom::GetNumber(int len, TQoroRandom& random) { return Draw(len, "0123456789", random); }

std::string QoroStrRandom::GetStr(int len, TQoroRandom& random) {
  return Draw(len, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", random);
}
