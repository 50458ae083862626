#pragma once
// HTML-entity and JSON-string encoding.
#include <string>
#include <string_view>

class QoroEncoding {
public:
  // Character references "&#N;" and "&#xN;" and the lower-case "&amp;", "&lt;", "&gt;", "&quot;" are
  // decoded in one pass; other references, and numbers that are not a valid code point, stay as they are.
  // Then every "&nbsp;" (any case) becomes one blank.
  static std::string HTMLDecode(std::string_view text);
  // A JSON string literal in pure ASCII: \b \t \n \f \r, escaped " / \, every other character below 32 or
  // above 127 as \u with four upper-case hexadecimal digits (UTF-16 surrogate pairs above U+FFFF).
  static std::string JSONEncode(std::string_view text);
  // Appends the JSONEncode form of text to out (the hot path of the record writers).
  static void JSONEncodeTo(std::string& out, std::string_view text);
  // Decodes the body of a JSON string literal (its escapes); returns the argument unchanged when it is
  // not a valid string body.
  static std::string JSONDecode(std::string_view jsonStr);
};
