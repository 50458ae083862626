#include "Utils.Encoding.h"

#include <nlohmann/json.hpp>

#include "Utils.Str.h"
#include "Utils.TextCodec.h"

namespace {

// Parses the number of "&#...;" starting after "&#" at pos; returns the code point or -1.
long long ParseReference(std::string_view text, size_t pos, size_t& end) {
  bool hex = false;
  if (pos < text.size() && text[pos] == 'x') {
    hex = true;
    ++pos;
  }
  const size_t digitsStart = pos;
  long long value = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF)
      value = 0x110000; // keep scanning but remember it is out of range
    ++pos;
  }
  if (pos == digitsStart || pos >= text.size() || text[pos] != ';')
    return -1;
  end = pos + 1;
  return value;
}

} // namespace

std::string QoroEncoding::HTMLDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp);
    if (rest.size() > 2 && rest[1] == '#') {
      size_t end = 0;
      const long long cp = ParseReference(text, amp + 2, end);
      if (cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        TextCodec::AppendUtf8(out, static_cast<char32_t>(cp));
        i = end;
        continue;
      }
    } else if (rest.starts_with("&amp;")) {
      out.push_back('&');
      i = amp + 5;
      continue;
    } else if (rest.starts_with("&lt;")) {
      out.push_back('<');
      i = amp + 4;
      continue;
    } else if (rest.starts_with("&gt;")) {
      out.push_back('>');
      i = amp + 4;
      continue;
    } else if (rest.starts_with("&quot;")) {
      out.push_back('"');
      i = amp + 6;
      continue;
    }
    out.push_back('&');
    i = amp + 1;
  }
  return QoroStr::ReplaceAllNoCase(out, "&nbsp;", " ");
}

void QoroEncoding::JSONEncodeTo(std::string& out, std::string_view text) {
  static const char* const hexDigits = "0123456789ABCDEF";
  const auto escapeUnit = [&](unsigned unit) {
    out += "\\u";
    out.push_back(hexDigits[(unit >> 12) & 0xF]);
    out.push_back(hexDigits[(unit >> 8) & 0xF]);
    out.push_back(hexDigits[(unit >> 4) & 0xF]);
    out.push_back(hexDigits[unit & 0xF]);
  };
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 32 && byte < 128) {
      if (byte == '"' || byte == '/' || byte == '\\')
        out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const char32_t cp = TextCodec::NextCodePoint(text, pos);
    switch (cp) {
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      if (cp >= 0x10000) {
        escapeUnit(0xD800 + ((cp - 0x10000) >> 10));
        escapeUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        escapeUnit(cp);
      }
    }
  }
  out.push_back('"');
}

std::string QoroEncoding::JSONEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  JSONEncodeTo(out, text);
  return out;
}

std::string QoroEncoding::JSONDecode(std::string_view jsonStr) {
  std::string wrapped;
  wrapped.reserve(jsonStr.size() + 12);
  wrapped += "{\"value\":\"";
  wrapped += jsonStr;
  wrapped += "\"}";
  nlohmann::json parsed = nlohmann::json::parse(wrapped, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::string(jsonStr);
  const auto it = parsed.find("value");
  if (it == parsed.end() || !it->is_string())
    return std::string(jsonStr);
  return it->get<std::string>();
}
