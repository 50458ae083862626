#pragma once
#include <vector>
#include <sys/types.h>
// Helpers shared by all test programs.
#include <cstdint>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Utils.MainThread.h"

// The queue that stands in for the GUI thread; the test thread owns it.
std::shared_ptr<TQueueMainThread> TestMainThread();

// Drains the main-thread queue until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// A fresh folder under the build tree, removed when the object goes away.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string Str() const { return FPath.string(); }

private:
  std::filesystem::path FPath;
};

// Points every variable that the program, the browser and the tests' own tools (Xvfb, openbox) read for
// their folders into a folder of this process under the build tree, whatever the user's shell holds:
// HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR,
// XDG_DOCUMENTS_DIR, TMPDIR and the program's own roots QORO_APP_DIR, QORO_DOCUMENTS_DIR, QORO_TEMP_DIR,
// QORO_LOG_DIR. Returns the folders made for them (the temporary folder is in /tmp when the build tree is
// too deep for the browser's socket in it); the caller removes them at the end.
std::vector<std::filesystem::path> UseTheTestsOwnFolders();
// The names UseTheTestsOwnFolders sets.
const std::vector<std::string>& FolderVariables();

// The folder of files the tests ship (tests/data).
std::filesystem::path TestDataDir();
// Whole content of a file, as bytes.
std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);
// What a command line (run by the shell) writes to its standard output.
std::string CommandOutput(const std::string& command);

// A TCP socket listening on a loopback address ("127.0.0.2") at a port of the system's choice, given in
// port; throws when it cannot listen. The caller closes it.
int ListenOn(const char* address, int& port);
// Starts this test program again, running only the tests that gtestFilter names, with this process's
// environment plus extraEnvironment ("NAME=value") and its output thrown away; returns its process id.
pid_t SpawnThisTestProgram(const std::string& gtestFilter, const std::vector<std::string>& extraEnvironment);
// Waits for a child process; true when SIGKILL ended it.
bool WaitKilled(pid_t pid);
// While it lives, this process may map at most extraBytes more than it has mapped now (RLIMIT_AS): a step
// that would hold a whole large file in memory fails with std::bad_alloc instead of taking the machine's
// memory.
class TAddressSpaceCap {
public:
  explicit TAddressSpaceCap(uint64_t extraBytes);
  ~TAddressSpaceCap();
  TAddressSpaceCap(const TAddressSpaceCap&) = delete;
  TAddressSpaceCap& operator=(const TAddressSpaceCap&) = delete;

private:
  uint64_t FOldSoft, FOldHard;
};

// The most this process has held in memory (resident) since the object was made, beyond what it held then.
class TPeakMemory {
public:
  TPeakMemory();
  uint64_t GrowthBytes() const;

private:
  uint64_t FStart;
};

// Makes file (replacing it) a sparse file of size zero bytes: no block is written, so a file of a GiB
// costs nothing on disk.
void MakeSparseFile(const std::filesystem::path& file, uint64_t size);
// The same with head written at its start and tail at its end (the zeros between them a hole).
void WriteSparseFile(const std::filesystem::path& file, const std::string& head, uint64_t size, const std::string& tail);

// Ends the test program with a message when it still lives seconds after the watchdog was made: a call
// that hangs fails its test instead of stalling the suite. Disarmed when the watchdog goes.
class TTestWatchdog {
public:
  TTestWatchdog(int seconds, std::string what);
  ~TTestWatchdog();
  TTestWatchdog(const TTestWatchdog&) = delete;
  TTestWatchdog& operator=(const TTestWatchdog&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FDisarmed = false;
  std::thread FThread;
};

// Every entry below folder (links not followed) with its kind, mode and content or link target, one a
// line in name order: two snapshots are equal exactly when nothing in the folder was created, changed
// or deleted in between.
std::string SnapshotFolder(const std::filesystem::path& folder);

// Changes the working folder for the object's life.
class TWorkingFolder {
public:
  explicit TWorkingFolder(const std::filesystem::path& folder);
  ~TWorkingFolder();
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
  std::filesystem::path FBefore;
};
