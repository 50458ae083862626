#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "Browser.ChildProcess.h"

namespace {

// Alive and not a zombie.
bool ProcessAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ChildProcess, MappedDescriptorsReachTheChild) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  TChildProcess child;
  TSpawnOptions options;
  options.Argv = {"/bin/sh", "-c", "echo on-three >&3; echo on-four >&4; test -e /proc/self/fd/5 || echo none-else >&3"};
  options.Fds = {{3, pipeFds[1]}, {4, pipeFds[1]}};
  child.Spawn(options);
  close(pipeFds[1]);
  EXPECT_EQ(ReadAll(pipeFds[0]), "on-three\non-four\nnone-else\n");
  close(pipeFds[0]);
  ASSERT_TRUE(child.WaitExit(5000));
  EXPECT_EQ(child.ExitText(), "exit status 0");
}

TEST(ChildProcess, ExecFailureNamesTheReason) {
  TChildProcess child;
  TSpawnOptions options;
  options.Argv = {"/nonexistent/program"};
  try {
    child.Spawn(options);
    FAIL() << "no exception";
  } catch (const ESpawnError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(child.Started());
  options.Argv = {"no-such-program-anywhere"};
  EXPECT_THROW(child.Spawn(options), ESpawnError);
}

TEST(ChildProcess, TerminateEndsTheWholeGroup) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  TChildProcess child;
  TSpawnOptions options;
  // Both the shell and its own child ignore SIGTERM: they must be killed, the child with its group.
  options.Argv = {"/bin/sh", "-c", "trap '' TERM; sleep 30 3>&- & echo $! >&3; exec 3>&-; wait"};
  options.Fds = {{3, pipeFds[1]}};
  child.Spawn(options);
  close(pipeFds[1]);
  const pid_t grandchild = std::stoi(ReadAll(pipeFds[0]));
  close(pipeFds[0]);
  ASSERT_TRUE(ProcessAlive(grandchild));
  EXPECT_TRUE(child.Running());
  child.Terminate(100);
  EXPECT_TRUE(child.Exited());
  EXPECT_EQ(child.ExitText(), "killed by signal 9");
  for (int i = 0; i < 200 && ProcessAlive(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ProcessAlive(grandchild));
}

TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  TChildProcess child;
  std::thread starter([&] {
    TSpawnOptions options;
    options.Argv = {"/bin/sleep", "30"};
    child.Spawn(options);
  });
  starter.join();
  ASSERT_TRUE(child.WaitExit(5000));
  EXPECT_EQ(child.ExitText(), "killed by signal 9");
}

} // namespace

// Given entries replace ours or are added; the rest of our environment is kept.
TEST(ChildProcess, EnvironmentEntries) {
  setenv("QORO_CHILD_KEPT", "kept", 1);
  setenv("QORO_CHILD_REPLACED", "old", 1);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  TChildProcess child;
  TSpawnOptions options;
  options.Argv = {"/bin/sh", "-c", "echo \"$QORO_CHILD_KEPT $QORO_CHILD_REPLACED $QORO_CHILD_ADDED\" >&3"};
  options.Fds = {{3, pipeFds[1]}};
  options.Environment = {"QORO_CHILD_REPLACED=new", "QORO_CHILD_ADDED=added"};
  child.Spawn(options);
  close(pipeFds[1]);
  EXPECT_EQ(ReadAll(pipeFds[0]), "kept new added\n");
  close(pipeFds[0]);
  EXPECT_TRUE(child.WaitExit(5000));
}
