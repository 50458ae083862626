#pragma once
// What a site login ends with, and the log procedure a login hands its window's lines to.
#include <functional>
#include <string>

enum TQoroAuthResult { ar_Success = 0, ar_Cancel = 1 };

// Receives the log lines of a login window. Lines never carry a cookie value or a captured value.
using TAuthLogProc = std::function<void(const std::string& line)>;
