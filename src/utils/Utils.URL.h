#pragma once
// URL text helpers: the root and current path of a page address, its host, the pieces of a URL, and
// percent encoding of query values. Nothing here throws: text that is not a URL gives "" (or no parts).
#include <optional>
#include <string>
#include <string_view>

// The pieces of an absolute URL as the splitter sees them.
struct TURIParts {
  std::string Scheme;   // lower case
  std::string UserInfo; // as written
  std::string Host;     // lower case, internationalised labels in their ASCII ("xn--") form; "" without authority
  int Port = -1;        // -1 when the URL gives none
  std::string Path;     // percent-encoded; "/" when a URL with a host has none
  std::string Query;    // without the "?", as written
  std::string Fragment; // without the "#", as written
  bool HasQuery = false;
  bool HasFragment = false;
};

class QoroURL {
public:
  // Splits an absolute URL. A scheme (letters, digits, "+", "-", "." ended by ":") is required; "//"
  // and a host are required except for the few schemes that never carry one (mailto:, tel:, ...); a
  // port must be a number up to 65535. Blanks and characters outside the URL set in the path are
  // percent-encoded; "%XX" already there stays. Anything else: no parts.
  static std::optional<TURIParts> ParseURI(std::string_view url);

  // Pure text: scheme, "://", host and the first "/" after it ("h?x" gives the whole text + "/"); ""
  // without "://" or a host. A port or user information stays as written.
  static std::string GetRootPath(std::string_view url);
  // scheme://host[:port]/path cut after its last "/": the folder that relative links of the page
  // resolve against. A port other than the scheme's default is kept; user information, query and
  // fragment are dropped. "" for anything that is not a URL with a host.
  static std::string GetCurrentPath(std::string_view url);
  // The host in lower case and ASCII form; "" when the text is not a URL with a host.
  static std::string GetDomain(std::string_view url);

  // Query-value encoding: letters, digits and "-._~" stay, a blank becomes "+", every other byte of
  // the UTF-8 text becomes "%XX".
  static std::string URLEncode(std::string_view value);
  // "%XX" becomes its byte and "+" a blank; the bytes are read as UTF-8 (invalid sequences become
  // U+FFFD). A "%" not followed by two hexadecimal digits stays as written.
  static std::string URLDecode(std::string_view value);
  // The raw (still encoded) value of the first query parameter with this name (compared exactly);
  // nothing when the URL does not parse or has no such parameter. A parameter without "=" has "".
  static std::optional<std::string> GetQueryParam(std::string_view url, std::string_view name);

  // An href as a browser takes it: leading and trailing blanks and control characters trimmed, tab,
  // CR and LF inside removed.
  static std::string CleanHref(std::string_view href);
  // The scheme a link names ("mailto" of "MailTo:x"), lower case; "" when it names none (a relative
  // link). A scheme is a letter, then letters, digits, "+", "-" or ".", ended by ":".
  static std::string LinkScheme(std::string_view link);
  // The text starts with "http://" or "https://" (case ignored).
  static bool IsWebURL(std::string_view url);
  // A URL as a browser sends it: after the host, blanks, control characters, non-ASCII bytes (the
  // UTF-8 of the text) and the characters " < > ` { } become "%XX"; "%XX" already there and every
  // other character stay. Scheme, user information, host and port stay as they are.
  static std::string EncodeURL(std::string_view url);
  // The address of the page a web URL names: its fragment dropped (it is never sent and names no other
  // page) and an empty path given as "/", so "http://h", "http://h/" and "http://h/#top" are one address.
  // A text that does not start with "http://" or "https://" stays as it is.
  static std::string PageAddress(std::string_view url);
  // The same, in place.
  static void MakePageAddress(std::string& url);
  // The form the HTTP client puts on the wire: EncodeURL of the cleaned text, with an
  // internationalised host in its ASCII ("xn--") form whatever the process locale. A URL that does
  // not parse is only cleaned and encoded.
  static std::string RequestForm(std::string_view url);

  // The port a scheme uses when a URL names none; -1 when unknown.
  static int DefaultPort(std::string_view scheme);
};
