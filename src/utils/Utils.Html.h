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

  // The text as a reader sees it, for finding words that markup splits: the tags of elements laid out
  // inside a line (a, b, span, font, …) and comments are taken out without a trace, so "info<b>@</b>x.com"
  // reads as one word; every other tag (p, div, br, li, td, headings, img, …) becomes a line break, so
  // text on its two sides never joins; head, script and style lose their content. Numeric character
  // references and the named ones amp, lt, gt, quot, apos, nbsp, commat, period and lowbar are decoded (a
  // decoded "<" starts no tag). Linear in the text.
  static std::string JoinedText(std::string_view htmlStr);

  // Position of the first "<" followed by name (ASCII letters compared without case) at or after
  // from; npos when there is none. Skips through the text (Horspool), so tag-heavy pages cost little.
  static size_t FindTag(std::string_view text, std::string_view name, size_t from = 0);
};
