#include "Utils.Encoding.h"

#include <nlohmann/json.hpp>

#include "Utils.Str.h"
#include "Utils.TextCodec.h"

namespace {

// The character of the "&#...;" whose number starts after "&#" at pos (a lower-case "x" before hex
// digits), with end set past its ";"; nullopt when there is none.
std::optional<char32_t> ParseReference(std::string_view text, size_t pos, size_t& end) {
  const bool hex = pos < text.size() && text[pos] == 'x';
  if (hex)
    ++pos;
  size_t digitsEnd = pos;
  const std::optional<char32_t> codePoint = TextCodec::ReferencedCodePoint(text, pos, hex, digitsEnd);
  if (!codePoint || digitsEnd >= text.size() || text[digitsEnd] != ';')
    return std::nullopt;
  end = digitsEnd + 1;
  return codePoint;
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
      if (const std::optional<char32_t> cp = ParseReference(text, amp + 2, end)) {
        TextCodec::AppendUtf8(out, *cp);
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
