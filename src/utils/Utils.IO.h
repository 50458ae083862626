#pragma once
// Files and folders.
#include <string>
#include <string_view>

class QoroFile {
public:
  // The one text decoder of every HTTP body: byte-order mark (UTF-8, UTF-16 LE/BE), else strict UTF-8,
  // else the whole content in the legacy code page; the text ends at its first NUL; line breaks
  // (CR LF, CR, LF) become CR LF and the one final line break is removed.
  static std::string LoadTextFromStream(std::string_view bytes);
};
