#include "Utils.LogFileAppender.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "Utils.IO.h"
#include "Utils.TextCodec.h"
#include "Utils.Wrapper.h"
#include "Utils.LocalTime.h"

namespace fs = std::filesystem;

namespace {

// Log lines may name what the user crawls: the files are the user's alone, whatever an older version or
// the umask made of them.
std::FILE* OpenLogFile(const std::string& fileName) {
  int fd = -1;
  try {
    fd = QoroFile::OpenNoFollow(fileName, O_WRONLY | O_CREAT | O_APPEND, 0600, "Can not open");
  } catch (const std::exception&) {
    // Not an own plain file (a link, a named pipe): the lines are dropped.
    return nullptr;
  }
  ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file)
    ::close(fd);
  return file;
}

void WriteText(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fwrite("\r\n", 1, 2, file);
}

} // namespace

TLogFileAppender::TLogFileAppender(TLogFileSettings settings) : FSettings(std::move(settings)) {}

TLogFileAppender::~TLogFileAppender() { TearDown(); }

void TLogFileAppender::Setup() {
  // Folders made here are private (0700); an existing one (the program's folder) is left as it is.
  try {
    QoroDirectory::CreateDirectoryIfNotExists(FSettings.Folder);
  } catch (const std::exception&) {
    // No log folder: the lines are dropped (there is nowhere to report it).
  }
}

void TLogFileAppender::TearDown() {
  for (auto& [tag, file] : FFiles)
    std::fclose(file);
  FFiles.clear();
}

std::string TLogFileAppender::FormatTimeStamp(std::chrono::system_clock::time_point time) {
  const LocalTime::TLocalTime local = LocalTime::Of(time);
  const std::tm& at = local.Fields;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, at.tm_hour,
                at.tm_min, at.tm_sec, local.Millis);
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
  std::FILE* file = OpenLogFile(FileName(tag, 0));
  if (!file) {
    // The folder may have been removed while the program runs.
    Setup();
    file = OpenLogFile(FileName(tag, 0));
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
