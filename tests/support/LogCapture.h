#pragma once
// The program's log written to a folder of the test while the object exists, debug lines included.
#include <filesystem>
#include <string>
#include <vector>

#include "Project.Log.h"
#include "TestSupport.h"

class TLogCapture {
public:
  TLogCapture() {
    QoroLogWrapper::SetLogMode(true);
    QoroLogWrapper::Start(FDir.Str(), "test");
  }
  ~TLogCapture() {
    QoroLogWrapper::Stop();
    QoroLogWrapper::SetLogMode(false);
  }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // The lines of one category's file, after everything logged so far is written.
  std::vector<std::string> Lines(const std::string& category) const {
    QoroLogWrapper::Flush();
    std::vector<std::string> lines;
    const std::filesystem::path file = FDir.Path() / ("test.00." + category + ".log");
    if (!std::filesystem::exists(file))
      return lines;
    const std::string bytes = ReadFileBytes(file);
    for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(bytes.substr(start, end - start));
    return lines;
  }
  std::vector<std::string> Errors() const { return Lines("Error"); }
  // Whether a line of the category contains text.
  bool Has(const std::string& category, const std::string& text) const {
    for (const auto& line : Lines(category))
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }
  // Every log file's whole text.
  std::string AllText() const {
    QoroLogWrapper::Flush();
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      text += ReadFileBytes(entry.path());
    return text;
  }

private:
  TTempDir FDir;
};
