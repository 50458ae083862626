// The program started where there is no display: one clear line on how to try it headless, and a
// non-zero exit, before any window or message box is attempted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

TEST(ProgramWithoutDisplay, SaysSoInOneLineAndExitsNonZero) {
  TTempDir dir;
  const std::string root = dir.Str();
  const std::string command = "cd '" + root + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QORO_APP_DIR='" + root +
                              "' QORO_DOCUMENTS_DIR='" + root + "' QORO_TEMP_DIR='" + root + "' XDG_CACHE_HOME='" + root + "' '" +
                              QORO_PROGRAM_FILE + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  while (const size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
  EXPECT_NE(output.find("display"), std::string::npos) << output;
  EXPECT_NE(output.find("xvfb-run"), std::string::npos) << output;
}

} // namespace
