// The main of every test program: the test thread is the main thread, served by a drainable queue.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestDisplay.h"
#include "TestSupport.h"
#include "TsanSuppressions.h"
#include "Utils.LocalTime.h"

namespace {
// Every folder root points into the build tree, so no test can touch the real home folder.
void RedirectFolderRoots() {
  const auto base = std::filesystem::path(QORO_TEST_BINARY_DIR) / "roots" / std::to_string(getpid());
  for (const char* name : {"app", "temp", "documents", "cache"})
    std::filesystem::create_directories(base / name);
  setenv("QORO_APP_DIR", (base / "app").c_str(), 0);
  setenv("QORO_TEMP_DIR", (base / "temp").c_str(), 0);
  setenv("QORO_DOCUMENTS_DIR", (base / "documents").c_str(), 0);
  setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 0);
}
} // namespace

int main(int argc, char** argv) {
  LinkTsanSuppressions();
  // No test and no program it starts sees the user's own display.
  LeaveTheUsersDisplay();
  RedirectFolderRoots();
  LocalTime::Init();
  xmlInitParser();
  InstallMainThread(TestMainThread());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(QORO_TEST_BINARY_DIR) / "roots" / std::to_string(getpid()), ec);
  return result;
}
