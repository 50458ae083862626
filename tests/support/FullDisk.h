#pragma once
// A disk that fills and frees again on demand, for the result file's own writes: while the test holds a
// TFullDisk, each write fails with ENOSPC between Fill() and Free(). The disk is free again and the real
// write back in place when it goes.
#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "DataModule.Output.h"

class TFullDisk {
public:
  TFullDisk() { TDataOutputCSVFile::SetWriteCall(&Write); }
  ~TFullDisk() {
    Full().store(false);
    TDataOutputCSVFile::SetWriteCall(nullptr);
  }
  TFullDisk(const TFullDisk&) = delete;
  TFullDisk& operator=(const TFullDisk&) = delete;

  void Fill() { Full().store(true); }
  void Free() { Full().store(false); }

private:
  static std::atomic<bool>& Full() {
    static std::atomic<bool> full{false};
    return full;
  }
  static ssize_t Write(int fd, const void* data, size_t size) {
    if (Full().load()) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  }
};
