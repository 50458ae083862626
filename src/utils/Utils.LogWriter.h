#pragma once
// An asynchronous log writer: callers queue entries from any thread; one delivery thread per writer
// hands them, in the order received, to the writer's appenders (files, an on-screen view...).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class TLogLevel { ll_Debug, ll_Info, ll_Warning, ll_Error };

// "DEBUG", "INFO", "WARNING", "ERROR".
const char* LogLevelName(TLogLevel level);

struct TLogItem {
  std::chrono::system_clock::time_point TimeStamp;
  uint32_t ThreadId = 0; // the kernel's id of the writing thread
  TLogLevel Level = TLogLevel::ll_Debug;
  std::string Message;
  std::string Tag; // the category
};

// The id the kernel gives the calling thread (what tools such as top and gdb show).
uint32_t CurrentThreadId();

// A destination of log entries. All three operations run on the writer's delivery thread: Setup
// before the first entry, TearDown after the last.
class ILogAppender {
public:
  virtual ~ILogAppender() = default;
  virtual void Setup() {}
  virtual void TearDown() {}
  virtual void WriteLog(const TLogItem& item) = 0;
};

class TLogWriter {
public:
  // Entries below threshold are dropped at the call.
  explicit TLogWriter(std::vector<std::shared_ptr<ILogAppender>> appenders, TLogLevel threshold = TLogLevel::ll_Debug);
  // Writes what is queued, then ends (see Shutdown).
  ~TLogWriter();
  TLogWriter(const TLogWriter&) = delete;
  TLogWriter& operator=(const TLogWriter&) = delete;

  // Queues one entry stamped with the current time (GetQoroClock) and the calling thread's id.
  // Never blocks on the appenders and never throws for a failing appender.
  void Log(TLogLevel level, std::string message, std::string tag);
  void Debug(std::string message, std::string tag) { Log(TLogLevel::ll_Debug, std::move(message), std::move(tag)); }
  void Info(std::string message, std::string tag) { Log(TLogLevel::ll_Info, std::move(message), std::move(tag)); }
  void Warn(std::string message, std::string tag) { Log(TLogLevel::ll_Warning, std::move(message), std::move(tag)); }
  void Error(std::string message, std::string tag) { Log(TLogLevel::ll_Error, std::move(message), std::move(tag)); }

  // Waits until every entry queued so far has been handed to the appenders.
  void Flush();
  // Writes every queued entry, tears the appenders down and ends the delivery thread; later entries
  // are dropped. Safe to call more than once. Called on the main thread it keeps serving the
  // main-thread queue while it waits, so an appender that waits for the main thread cannot hang it.
  void Shutdown();

private:
  void Run();
  template <class Pred> void WaitFor(std::unique_lock<std::mutex>& lock, Pred done);

  std::vector<std::shared_ptr<ILogAppender>> FAppenders;
  TLogLevel FThreshold;
  std::mutex FShutdownLock; // one Shutdown at a time
  std::mutex FLock;
  std::condition_variable FWake;      // the delivery thread waits here for entries
  std::condition_variable FProgress;  // Flush and Shutdown wait here
  std::deque<TLogItem> FQueue;
  uint64_t FQueued = 0;
  uint64_t FWritten = 0;
  bool FStopping = false;
  bool FFinished = false;
  std::thread FThread;
};
