/*
 * Implements the capture rules: the mode chosen from the request kind and which patterns are set,
 * the URL filter and body acceptance each mode applies, the MIME test for text bodies, and base64
 * decoding done with OpenSSL's block functions before the program's shared text-loading rule is
 * applied.
 */
#include "Browser.ResponseCapture.h"

#include <openssl/evp.h>
#include <stdexcept>

#include "Project.Log.h"
#include "Utils.IO.h"
#include "Utils.TextCodec.h"

// With a URL to load, the URL pattern counts only together with a body pattern, so loadUrl with
// only a URL pattern set gives ghw_LoadURL. For a script: no URL pattern gives ghw_LoadURL; URL
// pattern without body pattern and gc_ResponseURL gives ghw_ExecJSResponseURLPage.
TGetHTMLWith ChooseGetHTMLWith(bool loadUrl, bool urlPatternSet, bool bodyPatternSet, TGetContent howGetContent) {
  if (loadUrl) {
    if (!bodyPatternSet)
      return ghw_LoadURL;
    return urlPatternSet ? ghw_LoadURLResponseURLAndBody : ghw_LoadURLResponseBody;
  }
  if (!urlPatternSet)
    return ghw_LoadURL;
  if (bodyPatternSet)
    return ghw_ExecJSResponseURLAndBody;
  return howGetContent == gc_CurrentPage ? ghw_ExecJSCurrentPage : ghw_ExecJSResponseURLPage;
}

bool BrowserPatternMatches(const TRegex* pattern, std::string_view text) {
  if (!pattern)
    return false;
  try {
    return pattern->IsMatch(text);
  } catch (const TRegexError& e) {
    QoroLogWrapper::Error(std::string("Browser pattern: ") + e.what());
    return false;
  }
}

// ghw_LoadURL and ghw_ExecJSCurrentPage capture no response at all; ghw_LoadURLResponseBody
// captures every response and leaves the choice to the body pattern.
bool CaptureFilterHolds(TGetHTMLWith mode, std::string_view url, const TRegex* urlPattern) {
  switch (mode) {
  case ghw_LoadURLResponseURLAndBody:
  case ghw_ExecJSResponseURLPage:
  case ghw_ExecJSResponseURLAndBody:
    return BrowserPatternMatches(urlPattern, url);
  case ghw_LoadURLResponseBody:
    return true;
  default:
    return false;
  }
}

bool IsTextMimeType(std::string_view mimeType) {
  // Substring test on the lowered type, so "Application/JSON; charset=utf-8" counts as text and
  // "image/png" does not.
  const std::string lower = TextCodec::AsciiLower(mimeType);
  return lower.find("text") != std::string::npos || lower.find("json") != std::string::npos ||
         lower.find("javascript") != std::string::npos;
}

bool CaptureAccepted(TGetHTMLWith mode, std::string_view text, const TRegex* bodyPattern) {
  switch (mode) {
  case ghw_LoadURLResponseURLAndBody:
  case ghw_LoadURLResponseBody:
  case ghw_ExecJSResponseURLAndBody:
    // No body pattern accepts any captured text.
    return !bodyPattern || BrowserPatternMatches(bodyPattern, text);
  case ghw_ExecJSResponseURLPage:
    return true;
  default:
    return false;
  }
}

std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0)
    throw std::invalid_argument("base64 text of a length that is not a multiple of 4");
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty())
    return out;
  // EVP_DecodeBlock counts padding positions as output bytes, so the padding is subtracted
  // afterwards: a 4-character text ending in "==" yields 3 and keeps 1 byte.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0)
    throw std::invalid_argument("invalid base64 text");
  size_t padding = 0;
  if (text.back() == '=')
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  // EVP_EncodeBlock writes a closing NUL, hence the extra byte; 5 bytes give 8 characters plus the
  // NUL, which the resize to the returned count drops.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string DecodeCapturedBody(const std::string& body, bool base64Encoded) {
  return QoroFile::LoadTextFromStream(base64Encoded ? DecodeBase64(body) : body);
}
