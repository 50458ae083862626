#include "TsanSuppressions.h"

void LinkTsanSuppressions() {}

// Read by the sanitizer at start-up when the program is built with it; unused otherwise.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         // The fixture servers' TLS: its socket writes happen in libcrypto while the same sockets are
         // closed inside cpp-httplib, whose calls are not seen; a later file that gets the same number
         // would look like a race on it.
         "called_from_lib:libcrypto.so\n"
         "called_from_lib:libQt6Core.so\n"
         "called_from_lib:libQt6Gui.so\n"
         "called_from_lib:libQt6Widgets.so\n"
         "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libfontconfig.so\n"
         "called_from_lib:libfreetype.so\n";
}
