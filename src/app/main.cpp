// QoroVentrisk: start-up of the program.
#include <cstdio>

#include "Utils.Version.h"

int main() {
  std::printf("QoroVentrisk %d.%d.%d.%d\n", QORO_VERSION_MAJOR, QORO_VERSION_MINOR, QORO_VERSION_PATCH, QORO_VERSION_BUILD);
  std::printf("The main window is not built yet; nothing else to do.\n");
  return 0;
}
