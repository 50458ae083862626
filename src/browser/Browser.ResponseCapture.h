#pragma once
// The rules of the off-screen browser's response capture: which responses are captured in which mode,
// which bodies count as text, how a body becomes text, and when a captured text is the answer.
//
// Each response is captured on its own: its body is fetched once the response has finished loading, so
// the bodies of responses that load at the same time are never mixed.
#include <string>
#include <string_view>

#include "Utils.Regex.h"

enum TGetHTMLWith {
  ghw_LoadURL = 0,
  ghw_LoadURLResponseURLAndBody = 1,
  ghw_LoadURLResponseBody = 2,
  ghw_ExecJSCurrentPage = 3,
  ghw_ExecJSResponseURLPage = 4,
  ghw_ExecJSResponseURLAndBody = 5,
};

enum TGetContent { gc_CurrentPage = 0, gc_ResponseURL = 1 };

// The capture mode of a request, from the request kind and which patterns are set (non-empty).
TGetHTMLWith ChooseGetHTMLWith(bool loadUrl, bool urlPatternSet, bool bodyPatternSet, TGetContent howGetContent);

// A browser pattern: case-sensitive, searched anywhere, and only a non-empty match counts. A null
// pattern (empty text) never matches. A match that fails (match limit) counts as no match.
bool BrowserPatternMatches(const TRegex* pattern, std::string_view text);

// Is the response at this URL captured in this mode?
bool CaptureFilterHolds(TGetHTMLWith mode, std::string_view url, const TRegex* urlPattern);
// "text", "json" or "javascript" in the MIME type, case ignored.
bool IsTextMimeType(std::string_view mimeType);
// Is the captured text the answer in this mode?
bool CaptureAccepted(TGetHTMLWith mode, std::string_view text, const TRegex* bodyPattern);

// The text of a response body as the browser hands it over: already text (the browser decoded it by
// the response's charset), or base64 bytes (it could not). Either way it then follows the program's one
// body rule (byte-order mark, strict UTF-8, else the legacy code page; NUL cut; CR LF line breaks).
std::string DecodeCapturedBody(const std::string& body, bool base64Encoded);

// Standard base64 to bytes; throws std::invalid_argument on text that is not base64.
std::string DecodeBase64(std::string_view text);
// Standard base64 with padding.
std::string EncodeBase64(std::string_view bytes);
