#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

std::shared_ptr<TQueueMainThread> TestMainThread() {
  static std::shared_ptr<TQueueMainThread> queue = std::make_shared<TQueueMainThread>();
  return queue;
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return pred();
    TestMainThread()->WaitAndProcess(5);
  }
  return true;
}

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::path(QORO_TEST_BINARY_DIR) / "tmp";
  std::filesystem::create_directories(base);
  FPath = base / ("t" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path TestDataDir() { return QORO_TEST_DATA_DIR; }

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("cannot write " + file.string());
  out << bytes;
}

TTestWatchdog::TTestWatchdog(int seconds, std::string what) {
  FThread = std::thread([this, seconds, what = std::move(what)] {
    std::unique_lock<std::mutex> lock(FLock);
    if (FDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDisarmed; }))
      return;
    std::fprintf(stderr, "\nHung for %d s: %s\n", seconds, what.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  });
}

TTestWatchdog::~TTestWatchdog() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FDisarmed = true;
  }
  FDone.notify_all();
  FThread.join();
}
