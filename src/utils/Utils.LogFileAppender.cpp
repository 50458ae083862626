#include "Utils.LogFileAppender.h"

#include <ctime>
#include <filesystem>

#include "Utils.TextCodec.h"
#include "Utils.Wrapper.h"

namespace fs = std::filesystem;

namespace {

void WriteText(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fwrite("\r\n", 1, 2, file);
}

} // namespace

TLogFileAppender::TLogFileAppender(TLogFileSettings settings) : FSettings(std::move(settings)) {}

TLogFileAppender::~TLogFileAppender() { TearDown(); }

void TLogFileAppender::Setup() {
  std::error_code ignored;
  fs::create_directories(FSettings.Folder, ignored);
}

void TLogFileAppender::TearDown() {
  for (auto& [tag, file] : FFiles)
    std::fclose(file);
  FFiles.clear();
}

std::string TLogFileAppender::FormatTimeStamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return text;
}

std::string TLogFileAppender::FormatLine(const TLogItem& item) {
  char middle[64];
  std::snprintf(middle, sizeof middle, " [TID %10u][%-8s] ", item.ThreadId, LogLevelName(item.Level));
  // A message may come from a web page: whatever its bytes, the file stays valid UTF-8.
  return FormatTimeStamp(item.TimeStamp) + middle + TextCodec::SanitizeUtf8(item.Message) + " [" + TextCodec::SanitizeUtf8(item.Tag) + "]";
}

std::string TLogFileAppender::FileName(const std::string& tag, int index) const {
  char number[16];
  std::snprintf(number, sizeof number, "%2.2d", index);
  return (fs::path(FSettings.Folder) / (FSettings.ProgramName + "." + number + "." + tag + ".log")).string();
}

std::FILE* TLogFileAppender::OpenCurrent(const std::string& tag) {
  if (auto found = FFiles.find(tag); found != FFiles.end())
    return found->second;
  std::FILE* file = std::fopen(FileName(tag, 0).c_str(), "ab");
  if (!file) {
    // The folder may have been removed while the program runs.
    Setup();
    file = std::fopen(FileName(tag, 0).c_str(), "ab");
  }
  if (file)
    FFiles[tag] = file;
  return file;
}

void TLogFileAppender::Rotate(const std::string& tag, std::FILE*& file) {
  WriteText(file, "#[ROTATE LOG " + FormatTimeStamp(GetQoroClock().Now()) + "]");
  std::fclose(file);
  FFiles.erase(tag);
  file = nullptr;
  std::error_code ignored;
  fs::remove(FileName(tag, FSettings.MaxBackups), ignored);
  for (int index = FSettings.MaxBackups - 1; index >= 0; --index)
    if (fs::exists(FileName(tag, index), ignored))
      fs::rename(FileName(tag, index), FileName(tag, index + 1), ignored);
  file = OpenCurrent(tag);
  if (file)
    WriteText(file, "#[START LOG " + FormatTimeStamp(GetQoroClock().Now()) + "]");
}

void TLogFileAppender::WriteLog(const TLogItem& item) {
  std::FILE* file = OpenCurrent(item.Tag);
  if (!file)
    return;
  WriteText(file, FormatLine(item));
  std::fflush(file);
  const long size = std::ftell(file);
  if (size > FSettings.MaxFileSize) {
    Rotate(item.Tag, file);
    if (file)
      std::fflush(file);
  }
}
