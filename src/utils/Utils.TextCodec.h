#pragma once
// Text in this program is UTF-8 std::string. These helpers validate and convert it, walk it by code
// point, and cut it on whole code points where a rule counts characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace TextCodec {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(std::string_view bytes);
// Every byte that does not start a valid sequence becomes U+FFFD; valid text is returned unchanged.
std::string SanitizeUtf8(std::string_view bytes);

void AppendUtf8(std::string& out, char32_t codePoint);
// Reads the code point at pos and advances pos past it; an invalid byte yields U+FFFD and advances one.
char32_t NextCodePoint(std::string_view text, size_t& pos);
// The character named by the digits of a numeric reference ("65" of "&#65;", with hex "41" of "&#x41;"),
// read from text[pos] on; end is set past the digits. nullopt when there are no digits or they name no
// character (0, a surrogate, above U+10FFFF).
std::optional<char32_t> ReferencedCodePoint(std::string_view text, size_t pos, bool hex, size_t& end);

// UTF-16 bytes (without the byte-order mark) to UTF-8; lone surrogates and an odd last byte give U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
// UTF-8 to UTF-16 code units (used where a rule works on UTF-16 units, e.g. \uXXXX escapes).
std::u16string Utf8ToUtf16(std::string_view text);

// The legacy code page used for bodies that are neither BOM-marked nor strict UTF-8 (default GB18030).
// An iconv name; a name iconv does not know is refused with std::invalid_argument.
void SetLegacyCodePage(const std::string& iconvName);
std::string LegacyCodePage();
// Decodes bytes in the legacy code page; invalid or unmappable bytes become U+FFFD, never an error.
std::string LegacyToUtf8(std::string_view bytes);
// Decodes bytes in any iconv code page with the same replacement rule (an unknown code page: the bytes
// are read as UTF-8 with the same replacement).
std::string CodePageToUtf8(std::string_view bytes, const std::string& iconvName);

size_t CodePointCount(std::string_view text);
// Number of UTF-16 code units the text would take.
size_t Utf16Length(std::string_view text);
// The longest prefix of at most maxUnits UTF-16 units that does not split a code point.
std::string_view Utf16Prefix(std::string_view text, size_t maxUnits);
// The longest prefix of at most maxCodePoints code points.
std::string_view CodePointPrefix(std::string_view text, size_t maxCodePoints);

// The classic trim: removes every character at or below U+0020 (blanks and control characters).
std::string_view TrimControl(std::string_view text);
std::string_view TrimControlLeft(std::string_view text);
std::string_view TrimControlRight(std::string_view text);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b); // ASCII letters compared without case
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Position of needle in text, ASCII letters compared without case; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);

} // namespace TextCodec
