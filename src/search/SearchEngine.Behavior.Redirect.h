#pragma once
// What the three searches whose result links lead through their own redirect service share: the
// search origin, an HTTP client that resolves each result link with one request of its own (outside
// the browser), the XPath analysis, and the next-page link of the previous page.
//
// Everything runs on the searching loop's thread, one request after the other; the client is never
// used from another thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SearchEngine.Behavior.h"
#include "Utils.Htm.h"
#include "Utils.Net.h"

class TRedirectSearchEngineBehavior : public TSearchEngineBehavior {
public:
  // Time-out of each redirect request.
  static constexpr int RedirectTimeOutMs = 60000;

  // The target of the first replace("...") call in a redirect page; "" when there is none.
  static std::string RedirectTargetFromBody(std::string_view body);

  const std::string& Origin() const { return FOrigin; }
  const std::string& LastNextPageURL() const { return FLastNextPageURL; }

protected:
  // origin: scheme, host and optional port without a trailing "/"; client: the one for the redirect
  // requests (none: a client of the program with the redirect time-out).
  TRedirectSearchEngineBehavior(std::string origin, std::string logCategory, IQoroHTTPClientPtr client);

  // GETs url; the redirect target in its body, or "" when the request fails or the body names none.
  std::string ResolveRedirect(const std::string& url);
  // The links the XPath selects, each turned into its target by toURL ("" drops the link) and reduced
  // to its site root, in page order.
  std::vector<TLink> ResolveResultLinks(const std::string& m_HTML, const char* xpath,
                                        const std::function<std::string(const std::string& href)>& toURL);
  // The first href the XPath selects that passes accept (and, when contains is given, contains it),
  // made absolute by prefix; "" when none. A found link is logged.
  std::string FindNextPageLink(const std::string& m_HTML, const char* xpath, const std::string& prefix,
                               std::string_view contains = {});

  enum class TNextLink { nl_None, nl_Same, nl_New };
  // Classifies next against the previous page's link and writes the matching debug lines; the page
  // text is logged when there is no next link.
  TNextLink CompareNextLink(const std::string& next, const std::string& m_HTML) const;

  THTMLAnalyse& HTMLAnalyse() { return FHTMLAnalyse; }
  void SetLastNextPageURL(std::string value) { FLastNextPageURL = std::move(value); }
  // Starts a keyword: its first-page URL becomes the previous link.
  std::string StartKeyword(std::string firstURL) {
    FLastNextPageURL = firstURL;
    return firstURL;
  }
  const std::string& LogCategory() const { return FLogCategory; }

private:
  std::string FOrigin;
  std::string FLogCategory;
  IQoroHTTPClientPtr FQoroHTTPClient;
  THTMLAnalyse FHTMLAnalyse;
  std::string FLastNextPageURL;
};
