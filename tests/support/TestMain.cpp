// The main of every test program: the test thread is the main thread, served by a drainable queue.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
  xmlInitParser();
  InstallMainThread(TestMainThread());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
