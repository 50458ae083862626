#pragma once
// The program's log calls. Debug lines are written only in log mode (the "/log" switch); information
// lines (a notable state the user may want to know of, not a fault) and errors always, errors with the
// category "Error". Each category has its own rotating file set (see
// Utils.LogFileAppender.h); lines are written by one background thread and the queue is drained at
// a normal exit.
//
// Start-up configures the log: SetLogMode with the switch, then Start with the log folder and the
// program name. Until then nothing is written and nothing fails; any thread may log at any time.
#include <memory>
#include <string>
#include <vector>

#include "Utils.LogFileAppender.h"

class QoroLogWrapper {
public:
  static void Debug(const std::string& message, const std::string& category);
  static void Info(const std::string& message, const std::string& category);
  static void Error(const std::string& message);

  // Fixed for the whole run by start-up; false until set.
  static void SetLogMode(bool logMode);
  static bool LogMode();

  // Creates the process-wide writer over a rotating file set in folder (replacing a running one,
  // whose queue is written first).
  static void Start(const std::string& folder, const std::string& programName);
  static void Start(const TLogFileSettings& settings);
  // The same, with more destinations after the files (a console, say).
  static void Start(const TLogFileSettings& settings, std::vector<std::shared_ptr<ILogAppender>> moreAppenders);
  // Writes what is queued and closes the files; later lines are dropped until the next Start.
  static void Stop();
  // Waits until every line logged so far is in its file.
  static void Flush();

  // The folder for the log files: the environment variable QORO_LOG_DIR when set, else the
  // program's folder when it is writable, else "<documents>/QoroVentrisk/Logs".
  static std::string ChooseLogFolder(const std::string& programFolder, const std::string& documentsFolder);
};
