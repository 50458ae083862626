#include "Project.Log.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "Utils.Wrapper.h"

namespace {

// Never destroyed: threads still stopping at exit may log after static objects are gone; their lines
// are then simply dropped.
struct TLogState {
  std::atomic<bool> LogMode{false};
  std::mutex Lock;
  std::shared_ptr<TLogWriter> Writer;
};

TLogState& State() {
  static TLogState* state = new TLogState;
  return *state;
}

std::shared_ptr<TLogWriter> CurrentWriter() {
  TLogState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Writer;
}

void StopAtExit() { QoroLogWrapper::Stop(); }

} // namespace

void QoroLogWrapper::Debug(const std::string& message, const std::string& category) {
  if (!State().LogMode.load(std::memory_order_relaxed))
    return;
  if (auto writer = CurrentWriter())
    writer->Debug(message, category);
}

void QoroLogWrapper::Info(const std::string& message, const std::string& category) {
  if (auto writer = CurrentWriter())
    writer->Info(message, category);
}

void QoroLogWrapper::Error(const std::string& message) {
  if (auto writer = CurrentWriter())
    writer->Error(message, "Error");
}

void QoroLogWrapper::SetLogMode(bool logMode) { State().LogMode.store(logMode); }

bool QoroLogWrapper::LogMode() { return State().LogMode.load(); }

void QoroLogWrapper::Start(const std::string& folder, const std::string& programName) {
  TLogFileSettings settings;
  settings.Folder = folder;
  settings.ProgramName = programName;
  Start(settings);
}

void QoroLogWrapper::Start(const TLogFileSettings& settings) { Start(settings, {}); }

void QoroLogWrapper::Start(const TLogFileSettings& settings, std::vector<std::shared_ptr<ILogAppender>> moreAppenders) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    // The clock is used while the queue drains at exit: make sure it outlives the drain.
    GetQoroClock();
    std::atexit(StopAtExit);
  });
  std::vector<std::shared_ptr<ILogAppender>> appenders{std::make_shared<TLogFileAppender>(settings)};
  for (auto& appender : moreAppenders)
    if (appender)
      appenders.push_back(std::move(appender));
  auto writer = std::make_shared<TLogWriter>(std::move(appenders));
  std::shared_ptr<TLogWriter> previous;
  {
    TLogState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    previous = std::exchange(state.Writer, writer);
  }
  if (previous)
    previous->Shutdown();
}

void QoroLogWrapper::Stop() {
  std::shared_ptr<TLogWriter> previous;
  {
    TLogState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    previous = std::move(state.Writer);
  }
  if (previous)
    previous->Shutdown();
}

void QoroLogWrapper::Flush() {
  if (auto writer = CurrentWriter())
    writer->Flush();
}

std::string QoroLogWrapper::ChooseLogFolder(const std::string& programFolder, const std::string& documentsFolder) {
  if (const char* overridden = std::getenv("QORO_LOG_DIR"); overridden && *overridden)
    return overridden;
  if (!programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0)
    return programFolder;
  return (std::filesystem::path(documentsFolder) / "QoroVentrisk" / "Logs").string();
}
