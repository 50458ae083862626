/*
 * Checks the logging stack at three levels. TLogFileAppender is checked for its exact line format,
 * file names, size-based rotation and file modes. TLogWriter is checked for ordered delivery of
 * queued items to several appenders and for its shutdown. The static QoroLogWrapper calls are
 * checked as they start the writer, filter by log mode and stop it. Lines reads files back as CR
 * LF lines, and LocalTime builds timestamps whose text can be spelled out. One test starts this
 * program again as a child; an environment variable selects the child path during static
 * initialisation, before any test runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Project.Log.h"
#include "TestSupport.h"
#include "Utils.LogFileAppender.h"
#include "Utils.LogWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Splits a file on CR LF, and a missing file gives no lines. If bytes follow the last CR LF, start
// stops short of the size and the expectation fails, so "a\r\nb" yields {"a"} plus a failure.
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  if (!fs::exists(file))
    return lines;
  const std::string bytes = ReadFileBytes(file);
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "the last line of " << file << " does not end with CR LF";
  return lines;
}

// struct tm counts years from 1900 and months from 0, and tm_isdst = -1 lets mktime decide
// daylight saving. The milliseconds are added afterwards because time_t holds whole seconds.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second, int millis) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

// Matches a whole file line: the date, the time with milliseconds after a colon, the thread id
// right-aligned in ten columns, the level padded inside brackets, the message, and the tag in
// brackets.
const std::regex FileLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[TID [ \d]{10}\]\[(DEBUG|INFO|WARNING|ERROR) *\] .* \[.*\])");

// ---- Line format and file names ----

TEST(LogFileAppenderTest, FormatsTheLineExactly) {
  TLogItem item;
  item.TimeStamp = LocalTime(2024, 3, 7, 9, 5, 4, 32);
  item.ThreadId = 4711;
  item.Level = TLogLevel::ll_Debug;
  item.Message = "page \xE4\xB8\xAD loaded";
  item.Tag = "DownloadPage3";
  // The 32 milliseconds print as "032", thread 4711 is padded to ten columns, and DEBUG is padded
  // with spaces to eight characters, as WARNING is below.
  EXPECT_EQ(TLogFileAppender::FormatLine(item), "2024-03-07 09:05:04:032 [TID       4711][DEBUG   ] page \xE4\xB8\xAD loaded [DownloadPage3]");
  item.Level = TLogLevel::ll_Warning;
  item.ThreadId = 4294967295u;
  item.Message = "bad \xFF byte";
  // A byte that is not valid UTF-8 is replaced, while the valid multi-byte sequence in the first
  // message passed unchanged.
  EXPECT_EQ(TLogFileAppender::FormatLine(item), "2024-03-07 09:05:04:032 [TID 4294967295][WARNING ] bad \xEF\xBF\xBD byte [DownloadPage3]");
}

TEST(LogFileAppenderTest, NamesFilesByProgramIndexAndCategory) {
  TLogFileAppender appender(TLogFileSettings{"/logs", "qoroventrisk"});
  EXPECT_EQ(appender.FileName("Error", 0), "/logs/qoroventrisk.00.Error.log");
  EXPECT_EQ(appender.FileName("DownloadPage12", 30), "/logs/qoroventrisk.30.DownloadPage12.log");
}

// ---- Rotation ----

TLogItem Item(const std::string& message, const std::string& tag) {
  // Builds an error-level item stamped with the current time and the calling thread, so the
  // rotation tests only choose the message and tag.
  TLogItem item;
  item.TimeStamp = std::chrono::system_clock::now();
  item.ThreadId = CurrentThreadId();
  item.Level = TLogLevel::ll_Error;
  item.Message = message;
  item.Tag = tag;
  return item;
}

TEST(LogFileAppenderTest, RotatesPastTheMaximumSize) {
  TTempDir dir;
  TLogFileAppender appender(TLogFileSettings{dir.Str(), "p", 3, 200});
  appender.Setup();
  // Each line takes 64 bytes with its CR LF: the fourth takes the file past 200 bytes.
  for (int i = 1; i <= 3; ++i)
    appender.WriteLog(Item("line " + std::to_string(i), "All"));
  EXPECT_FALSE(fs::exists(dir.Path() / "p.01.All.log"));
  appender.WriteLog(Item("line 4", "All"));
  appender.WriteLog(Item("line 5", "All"));
  appender.TearDown();

  const auto backup = Lines(dir.Path() / "p.01.All.log");
  ASSERT_EQ(backup.size(), 5u);
  EXPECT_NE(backup[0].find("line 1"), std::string::npos);
  EXPECT_NE(backup[3].find("line 4"), std::string::npos);
  EXPECT_TRUE(std::regex_match(backup[4], std::regex(R"(#\[ROTATE LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\])"))) << backup[4];
  const auto current = Lines(dir.Path() / "p.00.All.log");
  ASSERT_EQ(current.size(), 2u);
  EXPECT_TRUE(std::regex_match(current[0], std::regex(R"(#\[START LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\])"))) << current[0];
  EXPECT_NE(current[1].find("line 5"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.Path() / "p.02.All.log"));
}

// Log lines may name what the user crawls: the files and the folders made for them are the user's alone,
// also a file an older version left readable to all; an existing folder (the program's) keeps its mode.
TEST(LogFileAppenderTest, FilesAndNewFoldersArePrivate) {
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const fs::path folder = dir.Path() / "Documents" / "QoroVentrisk" / "Logs";
  // A log file that already exists with mode 0644, to check that the appender tightens it on
  // opening.
  WriteFileBytes(dir.Path() / "p.00.Old.log", "");
  ::chmod((dir.Path() / "p.00.Old.log").c_str(), 0644);
  // Runs once into a nested folder that does not exist yet and once into the existing temp folder.
  for (const fs::path& where : {folder, dir.Path()}) {
    TLogFileAppender appender(TLogFileSettings{where.string(), "p", 3, 200});
    appender.Setup();
    for (int i = 0; i < 6; ++i) // rotates too
      appender.WriteLog(Item("line " + std::to_string(i), i % 2 ? "All" : "Old"));
    appender.TearDown();
  }
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  // Every folder level the appender had to create, not only the last one, must be 0700.
  for (const fs::path& made : {dir.Path() / "Documents", dir.Path() / "Documents" / "QoroVentrisk", folder})
    EXPECT_EQ(mode(made), 0700u) << made;
  EXPECT_EQ(mode(dir.Path()), 0755u);
  // Every regular file in both places, current or backup, must be 0600.
  for (const fs::path& where : {folder, dir.Path()})
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
      }
    }
}

TEST(LogFileAppenderTest, KeepsThirtyBackupsAndDropsTheOldest) {
  TTempDir dir;
  // A limit of 10 bytes is below the length of any line, so every write rotates.
  TLogFileAppender appender(TLogFileSettings{dir.Str(), "p", 30, 10});
  appender.Setup();
  // Every line rotates: 35 rotations.
  for (int i = 1; i <= 35; ++i)
    appender.WriteLog(Item("entry " + std::to_string(i), "All"));
  appender.TearDown();
  for (int index = 0; index <= 30; ++index)
    EXPECT_TRUE(fs::exists(appender.FileName("All", index))) << index;
  EXPECT_FALSE(fs::exists(appender.FileName("All", 31)));
  // Exactly 31 entries, so no dropped backup is left behind under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 31);
  // 01 holds the newest entry, 30 the oldest kept one (entry 6).
  EXPECT_NE(Lines(appender.FileName("All", 1))[1].find("entry 35"), std::string::npos);
  // A file made by a rotation holds its START marker at [0] and its one entry at [1]. The 35
  // rotations push entries 1 to 5 past index 30, so 30 holds entry 6.
  EXPECT_NE(Lines(appender.FileName("All", 30))[1].find("entry 6 "), std::string::npos);
}

// ---- The writer ----

class TRecordingAppender : public ILogAppender {
public:
  // Records each call in order: Setup and TearDown by name, and items as message|tag|level.
  std::vector<std::string> Calls;
  std::vector<uint32_t> Threads;
  // When set, Setup asks the main thread to run a callback, and the test below expects that
  // callback's entry right after Setup.
  bool WaitForMainThreadAtSetup = false;
  bool Fail = false;
  void Setup() override {
    Calls.push_back("Setup");
    if (WaitForMainThreadAtSetup)
      MainThread().invoke([this] { Calls.push_back("main thread"); });
  }
  void TearDown() override { Calls.push_back("TearDown"); }
  void WriteLog(const TLogItem& item) override {
    // Throws from every write, to check that the appenders after it still get each item.
    if (Fail)
      throw std::runtime_error("broken");
    Calls.push_back(item.Message + "|" + item.Tag + "|" + LogLevelName(item.Level));
    Threads.push_back(item.ThreadId);
  }
};

TEST(LogWriterTest, DeliversInOrderToEveryAppenderAndDrainsAtShutdown) {
  auto first = std::make_shared<TRecordingAppender>();
  auto broken = std::make_shared<TRecordingAppender>();
  broken->Fail = true;
  auto last = std::make_shared<TRecordingAppender>();
  // The level threshold is Info, so the Debug call below is dropped.
  TLogWriter writer({first, broken, last}, TLogLevel::ll_Info);
  writer.Debug("dropped", "T");
  for (int i = 0; i < 500; ++i)
    writer.Info(std::to_string(i), "T");
  writer.Error("end", "E");
  writer.Shutdown();
  // After Shutdown an item is dropped, and a second Shutdown adds no second TearDown, as the count
  // below shows.
  writer.Error("after", "E");
  writer.Shutdown();
  for (const auto& appender : {first, last}) {
    // 503 is Setup, 500 Info items, "end" and TearDown. "last" sits after the throwing appender
    // and still gets all of them.
    ASSERT_EQ(appender->Calls.size(), 503u);
    EXPECT_EQ(appender->Calls.front(), "Setup");
    EXPECT_EQ(appender->Calls[1], "0|T|INFO");
    EXPECT_EQ(appender->Calls[500], "499|T|INFO");
    EXPECT_EQ(appender->Calls[501], "end|E|ERROR");
    EXPECT_EQ(appender->Calls.back(), "TearDown");
  }
}

TEST(LogWriterTest, StampsTheCallingThread) {
  auto appender = std::make_shared<TRecordingAppender>();
  uint32_t otherId = 0;
  {
    TLogWriter writer({appender});
    writer.Info("main", "T");
    std::thread other([&] {
      otherId = CurrentThreadId();
      writer.Info("other", "T");
    });
    other.join();
  }
  ASSERT_EQ(appender->Threads.size(), 2u);
  // The id is taken on the thread that logs, not on the thread that writes.
  EXPECT_EQ(appender->Threads[0], CurrentThreadId());
  EXPECT_EQ(appender->Threads[1], otherId);
  EXPECT_NE(otherId, CurrentThreadId());
}

TEST(LogWriterTest, ShutdownOnTheMainThreadServesAnAppenderWaitingForIt) {
  auto appender = std::make_shared<TRecordingAppender>();
  appender->WaitForMainThreadAtSetup = true;
  {
    // The writer is made, flushed and destroyed on the main thread. The expected order shows that
    // Setup's main-thread request was served before "x" was written.
    TLogWriter writer({appender});
    writer.Info("x", "T");
    writer.Flush();
  }
  EXPECT_EQ(appender->Calls, (std::vector<std::string>{"Setup", "main thread", "x|T|INFO", "TearDown"}));
}

// ---- The program's log calls ----

class QoroLogWrapperTest : public ::testing::Test {
protected:
  TTempDir dir;
  // Log mode is off before Start, and every test gets a fresh temp folder with the prefix "prog".
  void SetUp() override {
    QoroLogWrapper::SetLogMode(false);
    QoroLogWrapper::Start(dir.Str(), "prog");
  }
  void TearDown() override {
    QoroLogWrapper::Stop();
    QoroLogWrapper::SetLogMode(false);
  }
  fs::path File(const std::string& category, int index = 0) const {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", index);
    return dir.Path() / ("prog." + std::string(number) + "." + category + ".log");
  }
};

// Without log mode the Debug call is dropped and creates no file, while Error without a tag goes
// to the "Error" category.
TEST_F(QoroLogWrapperTest, WithoutLogModeOnlyErrorsAreWritten) {
  QoroLogWrapper::Debug("hidden", "URLFilter");
  QoroLogWrapper::Error("failed \xE4\xB8\xAD");
  QoroLogWrapper::Flush();
  EXPECT_FALSE(fs::exists(File("URLFilter")));
  const auto lines = Lines(File("Error"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], FileLine)) << lines[0];
  EXPECT_NE(lines[0].find("[ERROR   ] failed \xE4\xB8\xAD [Error]"), std::string::npos) << lines[0];
  char tid[32];
  std::snprintf(tid, sizeof tid, "[TID %10u]", CurrentThreadId());
  EXPECT_NE(lines[0].find(tid), std::string::npos) << lines[0];
}

TEST_F(QoroLogWrapperTest, InLogModeEachCategoryHasItsOwnFile) {
  QoroLogWrapper::SetLogMode(true);
  QoroLogWrapper::Debug("filtered", "URLFilter");
  QoroLogWrapper::Debug("downloaded", "DownloadPage3");
  QoroLogWrapper::Debug("again", "URLFilter");
  QoroLogWrapper::Flush();
  const auto filter = Lines(File("URLFilter"));
  ASSERT_EQ(filter.size(), 2u);
  EXPECT_NE(filter[0].find("[DEBUG   ] filtered [URLFilter]"), std::string::npos) << filter[0];
  EXPECT_NE(filter[1].find("again"), std::string::npos);
  ASSERT_EQ(Lines(File("DownloadPage3")).size(), 1u);
  EXPECT_TRUE(std::regex_match(Lines(File("DownloadPage3"))[0], FileLine));
}

TEST_F(QoroLogWrapperTest, FilesAreAppendedAcrossRuns) {
  QoroLogWrapper::Error("first run");
  QoroLogWrapper::Stop();
  QoroLogWrapper::Error("while stopped");
  // Restarting appends to the existing file, so the second run's line follows the first and the
  // line logged while stopped is absent.
  QoroLogWrapper::Start(dir.Str(), "prog");
  QoroLogWrapper::Error("second run");
  QoroLogWrapper::Stop();
  const auto lines = Lines(File("Error"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first run"), std::string::npos);
  EXPECT_NE(lines[1].find("second run"), std::string::npos);
}

// Four threads of 250 lines each give 1000 lines; Stop drains the queue before the count.
TEST_F(QoroLogWrapperTest, ManyThreadsLoseNothing) {
  QoroLogWrapper::SetLogMode(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i)
        QoroLogWrapper::Debug("t" + std::to_string(t) + " " + std::to_string(i), "All");
    });
  for (auto& thread : threads)
    thread.join();
  QoroLogWrapper::Stop();
  EXPECT_EQ(Lines(File("All")).size(), 1000u);
}

TEST(QoroLogWrapperUnconfigured, DropsLinesQuietly) {
  QoroLogWrapper::Stop();
  QoroLogWrapper::SetLogMode(true);
  QoroLogWrapper::Debug("nowhere", "All");
  QoroLogWrapper::Error("nowhere");
  QoroLogWrapper::Flush();
  QoroLogWrapper::SetLogMode(false);
}

// Started as the child of QueueIsDrainedAtExit, the test program logs and leaves through exit(), whose
// handlers must write the whole queue, before any test runs.
[[maybe_unused]] const bool GExitChild = [] {
  // Unset in normal runs, so this returns false and the tests run. QueueIsDrainedAtExit sets it to
  // the folder the child logs into.
  const char* folder = std::getenv("QORO_LOG_EXIT_CHILD");
  if (!folder)
    return false;
  QoroLogWrapper::SetLogMode(true);
  QoroLogWrapper::Start(folder, "child");
  for (int i = 0; i < 3000; ++i)
    QoroLogWrapper::Debug("line " + std::to_string(i), "All");
  // Leaves without Stop or Flush, so only the exit-time handlers can write the 3000 queued lines.
  std::exit(0);
}();

TEST(QoroLogWrapperExit, QueueIsDrainedAtExit) {
  TTempDir dir;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("QORO_LOG_EXIT_CHILD", dir.Str().c_str(), 1);
  char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
  unsetenv("QORO_LOG_EXIT_CHILD");
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = Lines(dir.Path() / "child.00.All.log");
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_NE(lines.back().find("line 2999"), std::string::npos);
}

TEST(QoroLogWrapperFolder, ChoosesOverrideThenWritableProgramFolderThenDocuments) {
  TTempDir dir;
  unsetenv("QORO_LOG_DIR");
  EXPECT_EQ(QoroLogWrapper::ChooseLogFolder(dir.Str(), "/home/u/Documents"), dir.Str());
  // A program folder that does not exist falls back to Documents/QoroVentrisk/Logs.
  EXPECT_EQ(QoroLogWrapper::ChooseLogFolder((dir.Path() / "missing").string(), "/home/u/Documents"), "/home/u/Documents/QoroVentrisk/Logs");
  setenv("QORO_LOG_DIR", "/tmp/qoro-test-logs", 1);
  // QORO_LOG_DIR wins even over a usable program folder.
  EXPECT_EQ(QoroLogWrapper::ChooseLogFolder(dir.Str(), "/home/u/Documents"), "/tmp/qoro-test-logs");
  unsetenv("QORO_LOG_DIR");
}

} // namespace
