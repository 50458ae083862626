#pragma once
// String operations on UTF-8 text. Where a rule counts characters it counts whole code points, so a
// cut never splits a character.
#include <string>
#include <string_view>
#include <vector>

class QoroStr {
public:
  // The trimmed text (characters up to U+0020 removed) is a whole 32-bit signed integer: optional sign,
  // then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". The value, hexadecimal
  // ones included, must lie in -2147483648..2147483647: "$FFFFFFFF" is a number too large, not -1.
  static bool IsNumber(std::string_view text);
  // The text without its first count characters ("" when count reaches the end).
  static std::string RemoveBeginChars(std::string_view text, size_t count);
  static std::string RemoveFirstChar(std::string_view text);
  // All characters but the last ("" for an empty text).
  static std::string RemoveLastChar(std::string_view text);
  // Characters 2 to length - 1 ("" for a text of one or two characters).
  static std::string RemoveFirstAndLastChar(std::string_view text);
  // Removes the ending when the text ends with it (case-sensitive).
  static std::string RemoveLastStr(std::string_view text, std::string_view lastStr);
  // Everything after the last separator removed, the separator kept; unchanged without a separator
  // ("" for an empty text).
  static std::string RemoveLettersFollowsTheLastSeparator(std::string_view text, char separator);
  // Every "<br>" (any case) becomes CR LF.
  static std::string RepleceBRToCRLF(std::string_view text);
  // CR LF, then LF CR, then lone CR, then lone LF each become "<BR>".
  static std::string RepleceCRLFtoBR(std::string_view text);
  // The maximal runs of ASCII digits and of other characters, in order.
  static std::vector<std::string> SpliteStringWithNumber(std::string_view text);
  // Splits outside double-quoted stretches (a double quote opens a stretch, the next one closes it);
  // "," also splits at the full-width comma, ";" at the full-width semicolon; two adjacent separators
  // give an empty element. Each element is trimmed (characters up to U+0020) and then loses its first
  // and last character when it starts and ends with a double quote. An empty separator: one element.
  static std::vector<std::string> SplitStrEx(std::string_view text, std::string_view separator);
  // Replaces every occurrence of from (case-sensitive).
  static std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
  // Replaces every occurrence of from, ASCII letters compared without case.
  static std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to);
};
