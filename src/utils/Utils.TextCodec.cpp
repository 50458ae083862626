#include "Utils.TextCodec.h"

#include <iconv.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace TextCodec {

namespace {

// Length of the valid UTF-8 sequence starting at text[pos], or 0 when it is not valid.
size_t ValidSequenceLength(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  const size_t left = text.size() - pos;
  if (b0 < 0x80)
    return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    return (left >= 2 && (byte(pos + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3)
      return 0;
    const unsigned char b1 = byte(pos + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80)
      return 0;
    if (b0 == 0xE0 && b1 < 0xA0)
      return 0; // overlong
    if (b0 == 0xED && b1 >= 0xA0)
      return 0; // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4)
      return 0;
    const unsigned char b1 = byte(pos + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80 || (byte(pos + 3) & 0xC0) != 0x80)
      return 0;
    if (b0 == 0xF0 && b1 < 0x90)
      return 0; // overlong
    if (b0 == 0xF4 && b1 >= 0x90)
      return 0; // above U+10FFFF
    return 4;
  }
  return 0;
}

std::mutex GCodePageLock;
std::string GLegacyCodePage = "GB18030";

} // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  const size_t n = bytes.size();
  while (pos < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull)
        break;
      pos += 8;
    }
    while (pos < n && static_cast<unsigned char>(bytes[pos]) < 0x80)
      ++pos;
    if (pos == bytes.size())
      break;
    const size_t len = ValidSequenceLength(bytes, pos);
    if (len == 0)
      return false;
    pos += len;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t len = ValidSequenceLength(bytes, pos);
    if (len == 0) {
      AppendUtf8(out, ReplacementChar);
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::optional<char32_t> ReferencedCodePoint(std::string_view text, size_t pos, bool hex, size_t& end) {
  const size_t digits = pos;
  uint32_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    value = std::min<uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000); // any number past the range stays past it
  }
  end = pos;
  if (pos == digits || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return static_cast<char32_t>(value);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = ReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t NextCodePoint(std::string_view text, size_t& pos) {
  const size_t len = ValidSequenceLength(text, pos);
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  char32_t cp;
  switch (len) {
  case 1: cp = byte(0); break;
  case 2: cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
  case 3: cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
  case 4: cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F); break;
  default: pos += 1; return ReplacementChar;
  }
  pos += len;
  return cp;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  const auto unitAt = [&](size_t i) -> char16_t {
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
    return static_cast<char16_t>((hi << 8) | lo);
  };
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? ReplacementChar : static_cast<char32_t>(u));
  }
  if (bytes.size() % 2 != 0)
    AppendUtf8(out, ReplacementChar);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = NextCodePoint(text, pos);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void SetLegacyCodePage(const std::string& iconvName) {
  iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::invalid_argument("Unknown code page \"" + iconvName + "\"");
  iconv_close(cd);
  std::lock_guard<std::mutex> guard(GCodePageLock);
  GLegacyCodePage = iconvName;
}

std::string LegacyCodePage() {
  std::lock_guard<std::mutex> guard(GCodePageLock);
  return GLegacyCodePage;
}

std::string LegacyToUtf8(std::string_view bytes) { return CodePageToUtf8(bytes, LegacyCodePage()); }

std::string CodePageToUtf8(std::string_view bytes, const std::string& iconvName) {
  iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return SanitizeUtf8(bytes); // unknown code page: keep what is readable
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (rc != static_cast<size_t>(-1))
      continue;
    if (errno == E2BIG)
      continue;
    // EILSEQ or EINVAL (truncated at the end): one replacement character, skip one byte, go on.
    AppendUtf8(out, ReplacementChar);
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
  }
  iconv_close(cd);
  return out;
}

size_t CodePointCount(std::string_view text) {
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    NextCodePoint(text, pos);
    ++count;
  }
  return count;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0, pos = 0;
  while (pos < text.size())
    units += NextCodePoint(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::string_view Utf16Prefix(std::string_view text, size_t maxUnits) {
  size_t units = 0, pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    const size_t width = NextCodePoint(text, next) >= 0x10000 ? 2 : 1;
    if (units + width > maxUnits)
      break;
    units += width;
    pos = next;
  }
  return text.substr(0, pos);
}

std::string_view CodePointPrefix(std::string_view text, size_t maxCodePoints) {
  size_t count = 0, pos = 0;
  while (pos < text.size() && count < maxCodePoints) {
    NextCodePoint(text, pos);
    ++count;
  }
  return text.substr(0, pos);
}

std::string_view TrimControlLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= 0x20)
    ++b;
  return text.substr(b);
}

std::string_view TrimControlRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= 0x20)
    --e;
  return text.substr(0, e);
}

std::string_view TrimControl(std::string_view text) { return TrimControlRight(TrimControlLeft(text)); }

namespace {
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
} // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = UpperAscii(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty())
    return from <= text.size() ? from : std::string_view::npos;
  if (needle.size() > text.size())
    return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, needle.size()), needle))
      return i;
  return std::string_view::npos;
}

} // namespace TextCodec
