#pragma once
// A display for the tests that open real windows: $DISPLAY when it is set, else a private Xvfb server
// started once for the test program, with Debian's openbox managing its windows as on every user's
// desktop (both end with the program), else "" when no Xvfb is installed (such tests then run their
// windows headless or off-screen through the same code). QORO_TEST_HEADLESS=1 forces "".
#include <string>

std::string TestDisplay();
