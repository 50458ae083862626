#pragma once
// Things that are not a plain file, put where the program keeps one of its own files, and a step that
// must come back promptly when it meets them: a named pipe never opened by anyone else would hold a
// blocking open for good.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

enum class TNotPlainKind { Fifo, Link, Folder, HardLink };

inline const char* NotPlainKindName(TNotPlainKind kind) {
  switch (kind) {
  case TNotPlainKind::Fifo: return "named pipe";
  case TNotPlainKind::Link: return "link";
  case TNotPlainKind::Folder: return "folder";
  case TNotPlainKind::HardLink: return "hard link";
  }
  return "?";
}

inline std::vector<TNotPlainKind> AllNotPlainKinds() {
  return {TNotPlainKind::Fifo, TNotPlainKind::Link, TNotPlainKind::Folder, TNotPlainKind::HardLink};
}

// Puts kind at path (whatever was there goes); a link points at a plain file in outside, a hard link is a
// second name of one.
inline void PutNotPlainFile(const std::filesystem::path& path, TNotPlainKind kind, const std::filesystem::path& outside) {
  std::filesystem::remove_all(path);
  switch (kind) {
  case TNotPlainKind::Fifo:
    if (::mkfifo(path.c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo " + path.string());
    break;
  case TNotPlainKind::Link:
    WriteFileBytes(outside / path.filename(), "outside");
    std::filesystem::create_symlink(outside / path.filename(), path);
    break;
  case TNotPlainKind::Folder:
    std::filesystem::create_directories(path);
    break;
  case TNotPlainKind::HardLink:
    WriteFileBytes(outside / path.filename(), "outside");
    std::filesystem::create_hard_link(outside / path.filename(), path);
    break;
  }
}

// Whether what PutNotPlainFile put at path is still there, neither replaced by a plain file of the
// program's own nor (a hard link) cut loose from its other name.
inline bool StillInPlace(const std::filesystem::path& path, TNotPlainKind kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return false;
  switch (kind) {
  case TNotPlainKind::Fifo: return S_ISFIFO(info.st_mode);
  case TNotPlainKind::Link: return S_ISLNK(info.st_mode);
  case TNotPlainKind::Folder: return S_ISDIR(info.st_mode);
  case TNotPlainKind::HardLink: return S_ISREG(info.st_mode) && info.st_nlink > 1;
  }
  return false;
}

// The text with which a refusal of path names it.
inline std::string RefusalOf(const std::filesystem::path& path) { return "\"" + path.string() + "\" is "; }

// Runs step (on the calling thread, so that it may touch windows) and watches it from a thread of its own:
// when it has not come back within deadline, every named pipe in pipes is opened and closed, again and
// again, so that a step stuck in an open ends and the test fails instead of hanging. Returns whether the
// step came back in time. Exceptions of step are dropped.
inline bool ComesBackPromptly(const std::function<void()>& step, const std::vector<std::filesystem::path>& pipes,
                              std::chrono::seconds deadline = std::chrono::seconds(20)) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false, late = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (changed.wait_for(guard, deadline, [&] { return done; }))
      return;
    late = true;
    while (!done) {
      for (const auto& pipe : pipes) {
        struct stat info {};
        if (::lstat(pipe.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
          continue;
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
          ::close(fd);
      }
      changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return done; });
    }
  });
  try {
    step();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  return !late;
}
