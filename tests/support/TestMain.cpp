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

int main(int argc, char** argv) {
  LinkTsanSuppressions();
  // No test and no program it starts sees the user's own display.
  LeaveTheUsersDisplay();
  // Nor its folders: every folder the program and the tests' tools use lies in the build tree.
  const std::vector<std::filesystem::path> ownFolders = UseTheTestsOwnFolders();
  LocalTime::Init();
  xmlInitParser();
  InstallMainThread(TestMainThread());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  for (const std::filesystem::path& folder : ownFolders)
    std::filesystem::remove_all(folder, ec);
  return result;
}
