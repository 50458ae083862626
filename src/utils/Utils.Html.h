#pragma once
// Text operations on HTML held as a string, without a parser.
#include <string>
#include <string_view>

class TQoroHtmlUtils {
public:
  // Plain text of an HTML fragment, in these steps: every white-space character (\t \n \v \f \r and
  // blank) becomes a blank; every "&nbsp;" a blank; head, style and script elements are deleted with
  // their content; every remaining tag is deleted; every remaining "<" and ">" is deleted. Tag names
  // are compared without regard to ASCII case. Blanks are not collapsed, nothing is trimmed and no
  // other entity is decoded.
  static std::string RemoveTags(std::string_view htmlStr);

  // Position of the first "<" followed by name (ASCII letters compared without case) at or after
  // from; npos when there is none. Skips through the text (Horspool), so tag-heavy pages cost little.
  static size_t FindTag(std::string_view text, std::string_view name, size_t from = 0);
};
