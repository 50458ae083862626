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
         // Qt's X11 platform plugin reads the events that its own event thread queued through libxcb; the
         // hand-over is inside those libraries, whose locks are not seen.
         "called_from_lib:libQt6XcbQpa.so\n"
         "called_from_lib:libxcb.so\n"
         "race:libQt6XcbQpa.so\n"
         // libX11 frees the display's locks at exit while it still holds one of them.
         "mutex:libX11.so\n"
         "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libfontconfig.so\n"
         "called_from_lib:libfreetype.so\n";
}
