#pragma once
// Starts a helper program from an argument vector (never through a shell) with chosen descriptors, and
// keeps it on a short leash: it dies with us, runs in its own process group so that its own children can
// be ended with it, and is always reaped.
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The program could not be started (fork failed, or exec failed: the text names the errno).
class ESpawnError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TSpawnOptions {
  std::vector<std::string> Argv;       // Argv[0] is the program path (absolute, or found on PATH)
  // Descriptors the child gets: {child fd, parent fd}. Descriptors 0, 1 and 2 not named here are
  // connected to /dev/null; every other descriptor of ours is closed in the child.
  std::vector<std::pair<int, int>> Fds;
  bool NewProcessGroup = true;         // the child leads its own group (its children can be signalled)
  bool DieWithParent = true;           // the child is killed when the thread that started it ends
  std::string WorkingDirectory;        // empty: ours
  // "NAME=value" entries that replace (or add to) our environment in the child.
  std::vector<std::string> Environment;
};

class TChildProcess {
public:
  TChildProcess() = default;
  // Kills the child (and its group) when it still runs, and reaps it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts the program. Throws ESpawnError when it cannot be started. The kill-with-parent link
  // follows the calling thread: start long-lived children from a thread that outlives them.
  void Spawn(const TSpawnOptions& options);

  pid_t Pid() const { return FPid; }
  bool Started() const { return FPid > 0; }
  // True while the child has not ended (does not reap it).
  bool Running();
  // Waits up to timeoutMs for the child to end, without reaping it (its group can still be signalled).
  bool WaitEnded(int timeoutMs);
  // Waits up to timeoutMs for the child to end and reaps it; true when it has ended.
  bool WaitExit(int timeoutMs);
  // Signals the child, or its whole process group when it leads one.
  void Signal(int sig);
  // Ends the child for sure: SIGTERM, up to graceMs, then SIGKILL; the stragglers of its group are
  // killed as well; then it is reaped. Returns within about graceMs + 1 s.
  void Terminate(int graceMs);

  bool Exited() const { return FReaped; }
  int RawStatus() const { return FStatus; }
  // "exit status 1", "killed by signal 9", or "" while it runs.
  std::string ExitText() const;

private:
  // True when the child has ended; reaps it unless keepZombie (then its group can still be signalled).
  bool PollExit(bool keepZombie);
  bool WaitUntil(int timeoutMs, bool keepZombie);

  pid_t FPid = -1;
  bool FGroup = false;
  bool FEnded = false;  // ended, possibly still a zombie
  bool FReaped = false;
  int FStatus = 0;
};
