#pragma once
// Broken preconditions. They stop the operation with an English message that names what was expected
// ("Call InitQoroApp first", "Please Call InitCache First."); the caller's general handler reports them.
#include <stdexcept>
#include <string>

class TAssertionError : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

// Throws TAssertionError(message) when condition is false.
inline void QoroAssert(bool condition, const std::string& message) {
  if (!condition)
    throw TAssertionError(message);
}
