#pragma once
// A display for the tests that open real windows: a private Xvfb server started once for the test program,
// with Debian's openbox managing its windows as on every user's desktop (both end with the program). CTest
// runs every test in a test program of its own, so tests run side by side never share one. It is never
// the user's display, whatever DISPLAY says: the test main takes the user's display out of the test
// program's environment (LeaveTheUsersDisplay) before any test runs, and no test or child inherits it.
// "" when no Xvfb can be started: such tests then run their windows headless or off-screen through the
// same code, and the first call says why on stderr. QORO_TEST_HEADLESS=1 forces "".
#include <string>
#include <sys/types.h>
#include <vector>

std::string TestDisplay();
// Why TestDisplay() is "" (a sentence for a skip message; "" when it is not).
std::string TestDisplayMissing();

// Removes DISPLAY, WAYLAND_DISPLAY and XAUTHORITY from the environment. When in-process windows are asked
// for on X (QT_QPA_PLATFORM=xcb, e.g. for pictures of them), DISPLAY becomes TestDisplay() instead.
void LeaveTheUsersDisplay();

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
  // Why Display() is "" ("" when it is not).
  const std::string& Failure() const { return FFailure; }
  // Kills the server (and its window manager) at once and waits until it is gone.
  void Kill();

private:
  pid_t FXvfb = -1;
  pid_t FWindowManager = -1;
  std::string FDisplay;
  std::string FFailure;
};
