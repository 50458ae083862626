#pragma once
// String operations. Where a rule counts characters it counts UTF-16 units, as the stored data and the
// windows do, but a cut never splits a code point.
#include <string>
#include <string_view>
#include <vector>

class QoroStr {
public:
  // The trimmed text is a whole 32-bit signed integer: optional sign, then decimal digits, or hexadecimal
  // digits after "$", "x", "X", "0x" or "0X".
  static bool IsNumber(std::string_view text);
  static std::string RemoveBeginChars(std::string_view text, size_t count);
  static std::string RemoveFirstChar(std::string_view text);
  static std::string RemoveLastChar(std::string_view text);
  // Removes the ending when the text ends with it (case-sensitive).
  static std::string RemoveLastStr(std::string_view text, std::string_view lastStr);
  // Everything after the last separator removed, the separator kept; unchanged without a separator.
  static std::string RemoveLettersFollowsTheLastSeparator(std::string_view text, char separator);
  // Every "<br>" (any case) becomes CR LF.
  static std::string RepleceBRToCRLF(std::string_view text);
  // CR LF, then LF CR, then lone CR, then lone LF each become "<BR>".
  static std::string RepleceCRLFtoBR(std::string_view text);
  // The maximal runs of ASCII digits and of other characters, in order.
  static std::vector<std::string> SpliteStringWithNumber(std::string_view text);
  // Splits outside double-quoted stretches; "," also splits at the full-width comma, ";" at the
  // full-width semicolon. Each element is trimmed and loses enclosing double quotes.
  static std::vector<std::string> SplitStrEx(std::string_view text, std::string_view separator);
  // Replaces every occurrence of from (case-sensitive).
  static std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
  // Replaces every occurrence of from, ASCII letters compared without case.
  static std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to);
};
