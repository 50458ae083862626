#include "Utils.LogWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "Utils.MainThread.h"
#include "Utils.ThreadName.h"
#include "Utils.Wrapper.h"

const char* LogLevelName(TLogLevel level) {
  switch (level) {
  case TLogLevel::ll_Debug:
    return "DEBUG";
  case TLogLevel::ll_Info:
    return "INFO";
  case TLogLevel::ll_Warning:
    return "WARNING";
  case TLogLevel::ll_Error:
    return "ERROR";
  }
  return "";
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

TLogWriter::TLogWriter(std::vector<std::shared_ptr<ILogAppender>> appenders, TLogLevel threshold)
    : FAppenders(std::move(appenders)), FThreshold(threshold) {
  FThread = std::thread([this] {
    SetThreadName("logwriter");
    Run();
  });
}

TLogWriter::~TLogWriter() { Shutdown(); }

void TLogWriter::Log(TLogLevel level, std::string message, std::string tag) {
  if (level < FThreshold)
    return;
  TLogItem item;
  item.TimeStamp = GetQoroClock().Now();
  item.ThreadId = CurrentThreadId();
  item.Level = level;
  item.Message = std::move(message);
  item.Tag = std::move(tag);
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping)
      return;
    FQueue.push_back(std::move(item));
    ++FQueued;
  }
  FWake.notify_one();
}

void TLogWriter::Run() {
  for (const auto& appender : FAppenders) {
    try {
      appender->Setup();
    } catch (...) {
      // an appender that cannot start still gets its entries; it decides what to do with them
    }
  }
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return !FQueue.empty() || FStopping; });
    if (FQueue.empty())
      break; // stopping, and everything is written
    std::deque<TLogItem> batch;
    batch.swap(FQueue);
    lock.unlock();
    for (const TLogItem& item : batch)
      for (const auto& appender : FAppenders) {
        try {
          appender->WriteLog(item);
        } catch (...) {
          // a failing destination must never stop the others or reach the callers
        }
      }
    lock.lock();
    FWritten += batch.size();
    FProgress.notify_all();
  }
  lock.unlock();
  for (const auto& appender : FAppenders) {
    try {
      appender->TearDown();
    } catch (...) {
    }
  }
  lock.lock();
  FFinished = true;
  FProgress.notify_all();
}

template <class Pred> void TLogWriter::WaitFor(std::unique_lock<std::mutex>& lock, Pred done) {
  const bool onMainThread = MainThreadInstalled() && MainThread().isMainThread();
  while (!done()) {
    if (!onMainThread) {
      FProgress.wait(lock, done);
      continue;
    }
    lock.unlock();
    try {
      MainThread().processPending();
    } catch (...) {
      // a failing main-thread step is not the log's to report
    }
    lock.lock();
    FProgress.wait_for(lock, std::chrono::milliseconds(5), done);
  }
}

void TLogWriter::Flush() {
  std::unique_lock<std::mutex> lock(FLock);
  const uint64_t target = FQueued;
  WaitFor(lock, [&] { return FWritten >= target || FFinished; });
}

void TLogWriter::Shutdown() {
  std::lock_guard<std::mutex> once(FShutdownLock);
  if (!FThread.joinable())
    return;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FStopping = true;
    FWake.notify_one();
    WaitFor(lock, [this] { return FFinished; });
  }
  FThread.join();
}
