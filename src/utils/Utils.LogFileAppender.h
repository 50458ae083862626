#pragma once
// The log's file destination: one file set per category, rotated by size.
//
// Files are named "<program>.<NN>.<category>.log": NN is 00 for the current file and 01 up to the
// backup count for older ones. A current file is appended to across runs. When a line makes the
// current file larger than the maximum size, "#[ROTATE LOG <time>]" ends it, every backup moves one
// index up (the oldest is deleted), the current file becomes 01 and a new 00 starts with
// "#[START LOG <time>]". Lines end with CR LF; the text is UTF-8.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "Utils.LogWriter.h"

struct TLogFileSettings {
  std::string Folder;      // created when missing
  std::string ProgramName; // the program file's name without extension
  int MaxBackups = 30;
  int64_t MaxFileSize = 10'240'000; // 10,000 KB
};

class TLogFileAppender final : public ILogAppender {
public:
  explicit TLogFileAppender(TLogFileSettings settings);
  ~TLogFileAppender() override;

  void Setup() override;
  void TearDown() override;
  // A file that cannot be opened or moved drops the line; nothing is reported.
  void WriteLog(const TLogItem& item) override;

  // "YYYY-MM-DD HH:NN:SS:ZZZ" in local time.
  static std::string FormatTimeStamp(std::chrono::system_clock::time_point time);
  // "<time> [TID <id right-aligned in 10>][<level left-aligned in 8>] <message> [<category>]".
  static std::string FormatLine(const TLogItem& item);
  // Full path of a category's file with the given index (0: the current file).
  std::string FileName(const std::string& tag, int index) const;

private:
  std::FILE* OpenCurrent(const std::string& tag);
  void Rotate(const std::string& tag, std::FILE*& file);

  TLogFileSettings FSettings;
  std::map<std::string, std::FILE*> FFiles;
};
