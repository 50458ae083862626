#pragma once
// The program's log calls. Debug lines are written only with the "/log" switch; errors always,
// with the category "Error".
#include <string>

class QoroLogWrapper {
public:
  static void Debug(const std::string& message, const std::string& category);
  static void Error(const std::string& message);
};
