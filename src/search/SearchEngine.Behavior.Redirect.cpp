/*
 * Shared plumbing for searches whose results pass through a redirect service. Results are read by
 * XPath, and each href is mapped by the engine's toURL, which may call ResolveRedirect for one
 * HTTP GET, then reduced to its site root. Next-page links are found by XPath and compared with
 * FLastNextPageURL, which the engines update themselves.
 */
#include "SearchEngine.Behavior.Redirect.h"

#include "Project.Log.h"
#include "Utils.Regex.h"
#include "Utils.URL.h"

TRedirectSearchEngineBehavior::TRedirectSearchEngineBehavior(std::string origin, std::string logCategory, IQoroHTTPClientPtr client)
    : FOrigin(std::move(origin)), FLogCategory(std::move(logCategory)), FQoroHTTPClient(std::move(client)) {
  // A null client is replaced here, so ResolveRedirect can dereference FQoroHTTPClient without a
  // check.
  if (!FQoroHTTPClient)
    FQoroHTTPClient = std::make_shared<TQoroHTTPClient>(RedirectTimeOutMs);
}

std::string TRedirectSearchEngineBehavior::RedirectTargetFromBody(std::string_view body) {
  // The lazy group ends at the first closing quote and parenthesis, so in replace("X") followed by
  // more text only X is taken.
  static const TRegex ReplaceCall("replace\\(\"(.*?)\"\\)");
  const auto match = ReplaceCall.Match(body);
  return match ? std::string(match->Group(1)) : std::string();
}

std::string TRedirectSearchEngineBehavior::ResolveRedirect(const std::string& url) {
  return RedirectTargetFromBody(FQoroHTTPClient->GetStringFromURLWithoutException(url));
}

std::vector<TLink> TRedirectSearchEngineBehavior::ResolveResultLinks(const std::string& m_HTML, const char* xpath,
                                                                     const std::function<std::string(const std::string&)>& toURL) {
  std::vector<TLink> result;
  for (const TLink& link : FHTMLAnalyse.GetLinksFromPage(m_HTML, xpath)) {
    // Each link may cost a request of up to a minute: a stopping search does not wait for the rest.
    if (StopRequested())
      break;
    // toURL may block on a request; "" covers both an unusable href and a failed redirect.
    const std::string target = toURL(link.Href);
    if (target.empty())
      continue;
    QoroLogWrapper::Debug("Get url " + link.Href + ", " + link.Text, FLogCategory);
    std::string root = QoroURL::GetRootPath(target);
    // A target that names no site (a relative path in the redirect page) gives nothing to crawl.
    if (root.empty())
      continue;
    result.emplace_back(std::move(root), link.Text);
  }
  return result;
}

std::string TRedirectSearchEngineBehavior::FindNextPageLink(const std::string& m_HTML, const char* xpath, const std::string& prefix,
                                                            std::string_view contains) {
  for (const std::string& href : FHTMLAnalyse.GetHrefsFromPage(m_HTML, xpath)) {
    // An empty contains accepts every href, so the first one selected wins.
    if (!contains.empty() && href.find(contains) == std::string::npos)
      continue;
    std::string next = prefix + href;
    QoroLogWrapper::Debug("Get next page url " + next, FLogCategory);
    return next;
  }
  return "";
}

TRedirectSearchEngineBehavior::TNextLink TRedirectSearchEngineBehavior::CompareNextLink(const std::string& next,
                                                                                        const std::string& m_HTML) const {
  if (next.empty()) {
    QoroLogWrapper::Debug("No next page", FLogCategory);
    // The whole result page, for finding out why paging stopped (debug log only).
    QoroLogWrapper::Debug(m_HTML, FLogCategory);
    return TNextLink::nl_None;
  }
  // Equal links mean the page did not advance, for example when the first page's URL set by
  // StartKeyword comes back as the next link. This method never updates FLastNextPageURL; the
  // caller does.
  if (next == FLastNextPageURL) {
    QoroLogWrapper::Debug("Next page is the same as previous", FLogCategory);
    return TNextLink::nl_Same;
  }
  return TNextLink::nl_New;
}
