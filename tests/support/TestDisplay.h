#pragma once
// A display for the tests that open real browser windows: $DISPLAY when it is set, else a private Xvfb
// server started once for the test program (it ends with the program), else "" when no Xvfb is
// installed (such tests then run their windows headless through the same code). QORO_TEST_HEADLESS=1
// forces "".
#include <string>

std::string TestDisplay();
