/*
 * Drives the page search through captured API responses. The first URL opens the search page, and
 * the origin-based patterns pick out the site's query response. Scrolling makes the site send the
 * next one. Each captured body is parsed into profiles, and only those on the search's own origin
 * are kept. FOrigin, set once by the constructor, is the only state.
 */
#include "SearchEngine.Behavior.Facebook.h"

#include "Project.Log.h"
#include "SearchEngine.Behavior.Facebook.JSON.h"
#include "Utils.Regex.h"

namespace {
const char* const LogCategory = "facebook";
const char* const SearchResultBodyPattern = "^{\"data\":{\"serpResponse\":{\"results\":{\"edges\":\\[{\"node\":{\"role\"";
} // namespace

TSearchEngineBehaviorFacebook::TSearchEngineBehaviorFacebook(std::string origin) : FOrigin(std::move(origin)) {}

TSearchEngineType TSearchEngineBehaviorFacebook::GetType() { return set_Facebook; }

std::string TSearchEngineBehaviorFacebook::URLEncode(const std::string& m_Keyword) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : m_Keyword) {
    // Working on unsigned bytes keeps UTF-8 bytes above 127 from turning negative, so byte >> 4
    // and byte & 15 stay within 0 to 15; the byte 0xE4, for example, becomes "%E4".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += Hex[byte >> 4];
      encoded += Hex[byte & 15];
    }
  }
  return encoded;
}

std::string TSearchEngineBehaviorFacebook::GetFirstSearchURL(const std::string& m_Keyword) {
  return FOrigin + "/search/pages/?q=" + URLEncode(m_Keyword);
}

// The origin is regex-escaped because the reader treats this as a PCRE pattern; unescaped, its
// dots would match any character.
std::string TSearchEngineBehaviorFacebook::GetFirstSearchURLResponseURL() { return TRegex::Escape(FOrigin) + "/api/graphql/"; }

std::string TSearchEngineBehaviorFacebook::GetFirstSearchURLResponseBody() { return SearchResultBodyPattern; }

THowToNextPage TSearchEngineBehaviorFacebook::HowToNextPage() { return htnp_JSCodeRequestBody; }

std::string TSearchEngineBehaviorFacebook::GetClickNextPageJSCode() {
  const std::string code = "window.scrollTo(0, document.body.scrollHeight)";
  QoroLogWrapper::Debug("Get next page js " + code, LogCategory);
  return code;
}

// Later pages are recognised by the same response URL and body start as the first page.
std::string TSearchEngineBehaviorFacebook::GetRequestResponseURL() { return GetFirstSearchURLResponseURL(); }

std::string TSearchEngineBehaviorFacebook::GetRequestBody() { return GetFirstSearchURLResponseBody(); }

// This is a prefix test: the origin itself without the trailing "/", an empty URL, or a URL on
// another host all fail.
bool TSearchEngineBehaviorFacebook::IsProfileURL(const std::string& m_URL) const { return m_URL.rfind(FOrigin + "/", 0) == 0; }

bool TSearchEngineBehaviorFacebook::IsLastPage(const std::string& m_HTML) {
  if (m_HTML.find("END_OF_RESULTS_INDICATOR") == std::string::npos)
    return false;
  QoroLogWrapper::Debug("No next page", LogCategory);
  // The whole body, for finding out why paging stopped. It can hold data of the logged-in session, so
  // it goes only to the debug log, which is written only when the user asks for it.
  QoroLogWrapper::Debug(m_HTML, LogCategory);
  return true;
}

std::vector<TLink> TSearchEngineBehaviorFacebook::GetResultURLs(const std::string& m_HTML) {
  std::vector<TLink> result;
  const auto profiles = TryParseFacebookResponse(m_HTML);
  if (!profiles)
    return result;
  for (const TFacebookProfile& profile : *profiles) {
    // Profiles with an empty or foreign url are dropped here, so a parse that yields only empty
    // profiles gives no links.
    if (!IsProfileURL(profile.Url))
      continue;
    QoroLogWrapper::Debug("Get url " + profile.Url + ", " + profile.Name, LogCategory);
    result.emplace_back(profile.Url, profile.Name);
  }
  return result;
}
