#include "Utils.ThreadName.h"

#include <pthread.h>

void SetThreadName(const std::string& name) {
  // The kernel takes at most 15 bytes and refuses a longer name as a whole.
  constexpr size_t MaxLength = 15;
  pthread_setname_np(pthread_self(), name.substr(0, MaxLength).c_str());
}
