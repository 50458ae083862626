#include "Utils.URL.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "Utils.TextCodec.h"

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
bool IsPercentEscape(std::string_view text, size_t pos) {
  return pos + 2 < text.size() && text[pos] == '%' && HexValue(text[pos + 1]) >= 0 && HexValue(text[pos + 2]) >= 0;
}

constexpr char HexDigits[] = "0123456789ABCDEF";
void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(HexDigits[c >> 4]);
  out.push_back(HexDigits[c & 0x0F]);
}

// Characters a path may carry as they are: unreserved, sub-delimiters, ":", "@" and "/".
bool IsPathChar(char c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c))
    return true;
  return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != '\0';
}

std::string EncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (IsPathChar(c) || IsPercentEscape(path, i))
      out.push_back(c);
    else
      AppendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

// Schemes whose URLs never carry "//" and a host; any other scheme without "//" is not a URL.
bool IsSchemeWithoutAuthority(std::string_view scheme) {
  static constexpr std::array<std::string_view, 8> known = {"mailto", "news", "tel", "urn", "data", "javascript", "about", "sms"};
  for (std::string_view k : known)
    if (scheme == k)
      return true;
  return false;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// Lower case, and the ASCII-compatible form of internationalised labels (IDNA2008 with the UTS #46
// mapping, so capitals and full-width dots are accepted). Nothing when the name cannot be converted.
std::optional<std::string> HostToAscii(std::string_view host) {
  if (IsAscii(host))
    return TextCodec::AsciiLower(host);
  if (!TextCodec::IsValidUtf8(host) || host.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string input(host);
  for (int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
    char* output = nullptr;
    if (idn2_to_ascii_8z(input.c_str(), &output, flags) == IDN2_OK && output) {
      std::string result = TextCodec::AsciiLower(output);
      idn2_free(output);
      return result;
    }
    idn2_free(output);
  }
  return std::nullopt;
}

std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c))
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535)
    return std::nullopt;
  return value;
}

// Path, query and fragment of what follows the authority (or the scheme's ":" for URLs without one).
void SplitTail(std::string_view tail, TURIParts& parts) {
  const size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    parts.HasFragment = true;
    parts.Fragment = std::string(tail.substr(hash + 1));
    tail = tail.substr(0, hash);
  }
  const size_t question = tail.find('?');
  if (question != std::string_view::npos) {
    parts.HasQuery = true;
    parts.Query = std::string(tail.substr(question + 1));
    tail = tail.substr(0, question);
  }
  parts.Path = EncodePath(tail);
}

} // namespace

std::optional<TURIParts> QoroURL::ParseURI(std::string_view url) {
  size_t colon = 0;
  while (colon < url.size() && IsSchemeChar(url[colon]))
    ++colon;
  if (colon == 0 || colon >= url.size() || url[colon] != ':')
    return std::nullopt;
  TURIParts parts;
  parts.Scheme = TextCodec::AsciiLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);

  if (rest.substr(0, 2) != "//") {
    if (!IsSchemeWithoutAuthority(parts.Scheme))
      return std::nullopt;
    SplitTail(rest, parts);
    return parts;
  }

  rest.remove_prefix(2);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.UserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return std::nullopt;
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      hasPort = true;
      port = authority.substr(portColon + 1);
    }
  }
  if (host.empty())
    return std::nullopt;
  // An empty port ("h:/") means the default one.
  if (hasPort && !port.empty()) {
    const std::optional<int> number = ParsePort(port);
    if (!number)
      return std::nullopt;
    parts.Port = *number;
  }
  std::optional<std::string> asciiHost = HostToAscii(host);
  if (!asciiHost || asciiHost->empty())
    return std::nullopt;
  parts.Host = std::move(*asciiHost);

  SplitTail(tail, parts);
  if (parts.Path.empty())
    parts.Path = "/";
  return parts;
}

std::string QoroURL::GetRootPath(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos)
    return {};
  // The host may not start at the last character of the text (counted in characters, not bytes).
  size_t lastCharStart = url.size();
  if (lastCharStart > 0) {
    --lastCharStart;
    while (lastCharStart > 0 && (static_cast<unsigned char>(url[lastCharStart]) & 0xC0) == 0x80)
      --lastCharStart;
  }
  size_t hostStart = std::string_view::npos;
  for (size_t i = sep + 3; i < lastCharStart; ++i) {
    if (url[i] != '/') {
      hostStart = i;
      break;
    }
  }
  if (hostStart == std::string_view::npos)
    return {};
  const size_t slash = url.find('/', hostStart);
  if (slash == std::string_view::npos)
    return std::string(url) + "/";
  return std::string(url.substr(0, slash + 1));
}

std::string QoroURL::GetCurrentPath(std::string_view url) {
  const std::optional<TURIParts> parts = ParseURI(url);
  if (!parts || parts->Host.empty())
    return {};
  std::string result = parts->Scheme + "://" + parts->Host;
  if (parts->Port >= 0 && parts->Port != DefaultPort(parts->Scheme))
    result += ":" + std::to_string(parts->Port);
  result += parts->Path;
  const size_t slash = result.rfind('/');
  result.resize(slash + 1); // the path always starts with "/"
  return result;
}

std::string QoroURL::GetDomain(std::string_view url) {
  std::optional<TURIParts> parts = ParseURI(url);
  return parts ? std::move(parts->Host) : std::string();
}

std::string QoroURL::URLEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 2);
  for (char c : value) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(c);
    else if (c == ' ')
      out.push_back('+');
    else
      AppendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::string QoroURL::URLDecode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (IsPercentEscape(value, i)) {
      bytes.push_back(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return TextCodec::SanitizeUtf8(bytes);
}

std::optional<std::string> QoroURL::GetQueryParam(std::string_view url, std::string_view name) {
  const std::optional<TURIParts> parts = ParseURI(url);
  if (!parts || !parts->HasQuery)
    return std::nullopt;
  std::string_view query = parts->Query;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (amp == std::string_view::npos)
      return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

bool NeedsEscapeInURL(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

// Where the authority of an absolute "scheme://" URL ends (the first "/", "?" or "#" after it); 0 for
// a text without "scheme://", whose every character is then path.
size_t AuthorityEnd(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return 0;
  for (size_t i = 0; i < sep; ++i)
    if (!IsSchemeChar(url[i]) || (i == 0 && !IsAsciiAlpha(url[i])))
      return 0;
  const size_t end = url.find_first_of("/?#", sep + 3);
  return end == std::string_view::npos ? url.size() : end;
}

} // namespace

std::string QoroURL::CleanHref(std::string_view href) {
  while (!href.empty() && IsBlankOrControl(href.front()))
    href.remove_prefix(1);
  while (!href.empty() && IsBlankOrControl(href.back()))
    href.remove_suffix(1);
  std::string out;
  out.reserve(href.size());
  for (char c : href)
    if (c != '\t' && c != '\r' && c != '\n')
      out.push_back(c);
  return out;
}

std::string QoroURL::LinkScheme(std::string_view link) {
  if (link.empty() || !IsAsciiAlpha(link.front()))
    return {};
  size_t colon = 1;
  while (colon < link.size() && IsSchemeChar(link[colon]))
    ++colon;
  if (colon >= link.size() || link[colon] != ':')
    return {};
  return TextCodec::AsciiLower(link.substr(0, colon));
}

bool QoroURL::IsWebURL(std::string_view url) {
  return TextCodec::StartsWithNoCase(url, "http://") || TextCodec::StartsWithNoCase(url, "https://");
}

void QoroURL::MakePageAddress(std::string& url) {
  if (!IsWebURL(url))
    return;
  if (const size_t fragment = url.find('#'); fragment != std::string::npos)
    url.erase(fragment);
  const size_t authorityEnd = AuthorityEnd(url);
  if (authorityEnd == url.size())
    url.push_back('/');
  else if (url[authorityEnd] == '?')
    url.insert(authorityEnd, 1, '/');
}

std::string QoroURL::PageAddress(std::string_view url) {
  std::string page(url);
  MakePageAddress(page);
  return page;
}

std::string QoroURL::EncodeURL(std::string_view url) {
  const size_t authorityEnd = AuthorityEnd(url);
  size_t i = authorityEnd;
  while (i < url.size() && !NeedsEscapeInURL(url[i]))
    ++i;
  if (i == url.size())
    return std::string(url);
  std::string out;
  out.reserve(url.size() + 16);
  out.append(url.substr(0, i));
  for (; i < url.size(); ++i) {
    if (NeedsEscapeInURL(url[i]))
      AppendEscaped(out, static_cast<unsigned char>(url[i]));
    else
      out.push_back(url[i]);
  }
  return out;
}

std::string QoroURL::RequestForm(std::string_view url) {
  std::string out = EncodeURL(CleanHref(url));
  const size_t authorityEnd = AuthorityEnd(out);
  if (authorityEnd == 0)
    return out;
  const size_t hostStart = out.find("://") + 3;
  std::string_view authority = std::string_view(out).substr(hostStart, authorityEnd - hostStart);
  const size_t at = authority.rfind('@');
  const size_t nameStart = at == std::string_view::npos ? 0 : at + 1;
  std::string_view host = authority.substr(nameStart);
  if (host.empty() || host.front() == '[' || IsAscii(host))
    return out;
  const size_t portColon = host.rfind(':');
  if (portColon != std::string_view::npos)
    host = host.substr(0, portColon);
  const std::optional<std::string> ascii = HostToAscii(host);
  if (!ascii)
    return out;
  const size_t hostPos = hostStart + nameStart;
  return out.substr(0, hostPos) + *ascii + out.substr(hostPos + host.size());
}

int QoroURL::DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  if (scheme == "ftps")
    return 990;
  return -1;
}
