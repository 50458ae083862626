#pragma once
// The one QApplication of the windows' test program, created on first use on the test (main) thread.
// Without a display the tests run on the off-screen platform.
#include <QApplication>

QApplication& TestQtApp();
