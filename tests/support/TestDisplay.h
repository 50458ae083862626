#pragma once
// A display for the tests that open real windows: $DISPLAY when it is set, else a private Xvfb server
// started once for the test program, with Debian's openbox managing its windows as on every user's
// desktop (both end with the program), else "" when no Xvfb is installed (such tests then run their
// windows headless or off-screen through the same code). QORO_TEST_HEADLESS=1 forces "".
#include <string>
#include <sys/types.h>
#include <vector>

std::string TestDisplay();

// An Xvfb server of a test's own (with openbox managing its windows when withWindowManager), which the
// test may end while a program uses it. Display() is "" when no Xvfb could be started. moreArguments go to
// Xvfb (e.g. "-auth" and a file).
class TPrivateDisplay {
public:
  explicit TPrivateDisplay(bool withWindowManager = true, std::vector<std::string> moreArguments = {});
  ~TPrivateDisplay();
  TPrivateDisplay(const TPrivateDisplay&) = delete;
  TPrivateDisplay& operator=(const TPrivateDisplay&) = delete;
  const std::string& Display() const { return FDisplay; }
  // Kills the server (and its window manager) at once and waits until it is gone.
  void Kill();

private:
  pid_t FXvfb = -1;
  pid_t FWindowManager = -1;
  std::string FDisplay;
};
