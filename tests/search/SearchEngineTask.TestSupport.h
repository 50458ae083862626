/*
 * Test doubles for the search task. TFakeSource hands out fixed lists of result URLs, one page per
 * PopSearchResultURLs call, and tags each result with the first keyword given through SetParam. It
 * can instead hang inside a call until its stop token fires. TMockHostClient wraps a real HTTP
 * client and rewrites mock-host addresses to paths on a local fixture server, and
 * ServeMockHostPages installs the pages those paths return.
 */
#pragma once
// Pieces for the search task tests: a search source that serves fixed result pages (optionally blocking
// in a "page load" until the loop is stopped), and an HTTP client that sends the mock engine's hosts to
// the local fixture site.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "DataProcess.DownloadPage.Distributer.h"
#include "FixtureServer.h"
#include "SearchEngine.h"
#include "Utils.Net.h"
#include "Utils.Regex.h"

// Serves its pages in order, one per call; Empty once all are served.
class TFakeSource final : public ISearchEngineGetURLs {
public:
  // Each inner vector is one page of result URLs, and the source type is stamped on every result
  // produced.
  explicit TFakeSource(std::vector<std::vector<std::string>> pages, TSearchEngineType type = set_Bing)
      : FPages(std::move(pages)), FType(type) {}

  // Only the keywords are kept, under FLock, because PopSearchResultURLs reads them on the loop's
  // thread while a test may read them through Keywords.
  void SetParam(const TSearchParam& m_SearchParam) override {
    std::lock_guard<std::mutex> guard(FLock);
    FKeywords = m_SearchParam.Keywords();
  }
  void InitQueue() override {}
  // Rewinds to the first page and leaves the call count and keywords as they are.
  void Restart() override { FNext = 0; }
  // Stays false while blocking is on, so a loop that checks Empty before each page keeps calling
  // into the blocking load instead of finishing.
  bool Empty() override { return FNext.load() >= FPages.size() && !FBlockForever.load(); }
  // Every call counts toward Calls, including blocked calls and calls made after the last page.
  void PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) override {
    ++FCalls;
    if (FBlockForever.load()) {
      // A page load that only a stop ends.
      std::mutex lock;
      std::condition_variable_any wake;
      std::unique_lock<std::mutex> guard(lock);
      // The predicate never becomes true, so this wait returns only once stop is requested on the
      // token.
      wake.wait(guard, stop, [] { return false; });
      return;
    }
    // fetch_add gives each caller its own page index even when calls overlap; with two pages, the
    // third call gets index 2 and adds nothing to out.
    const size_t page = FNext.fetch_add(1);
    if (page >= FPages.size())
      return;
    if (FOnPage)
      FOnPage(page);
    std::string keyword;
    {
      std::lock_guard<std::mutex> guard(FLock);
      // Results carry only the first keyword, or an empty one when SetParam has not been called or
      // gave no keywords.
      keyword = FKeywords.empty() ? "" : FKeywords.front();
    }
    for (const auto& url : FPages[page])
      out.push_back(std::make_unique<TSearchResultURL>(url, "text of " + url, keyword, FType));
  }
  TSearchEngineType GetSearchEngineType() override { return FType; }

  void SetBlockForever(bool value) { FBlockForever.store(value); }
  // Called on the loop's thread before a page is served (set before the loop starts).
  void SetOnPage(std::function<void(size_t page)> onPage) { FOnPage = std::move(onPage); }
  int Calls() const { return FCalls.load(); }
  std::vector<std::string> Keywords() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FKeywords;
  }

private:
  std::vector<std::vector<std::string>> FPages;
  TSearchEngineType FType;
  std::atomic<size_t> FNext{0};
  std::atomic<bool> FBlockForever{false};
  std::atomic<int> FCalls{0};
  std::function<void(size_t)> FOnPage;
  mutable std::mutex FLock;
  std::vector<std::string> FKeywords;
};

// A network client that fetches "https://<mock host N>/..." from base + "/mock/N/" instead; every other
// address goes out unchanged.
class TMockHostClient final : public IQoroHTTPClient {
public:
  explicit TMockHostClient(std::string base) : FBase(std::move(base)), FInner(std::make_shared<TQoroHTTPClient>(60000)) {}

  void SetNetHeaderParam(const TNetHeaderParam& param) override { FInner->SetNetHeaderParam(param); }
  void SetCustomHeaderValue(const std::string& name, const std::string& value) override { FInner->SetCustomHeaderValue(name, value); }
  void SetProxy(const TNetProxyItem& proxy) override { FInner->SetProxy(proxy); }
  void SetTimeOut(int timeOutMs) override { FInner->SetTimeOut(timeOutMs); }
  void SetMaxBodySize(int64_t bytes) override { FInner->SetMaxBodySize(bytes); }
  void SetAllowedOrigin(const std::string& origin) override { FInner->SetAllowedOrigin(origin); }
  void Abort() override { FInner->Abort(); }
  void ResetAbort() override { FInner->ResetAbort(); }
  void GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers,
                      const TNameValueList& cookies) override {
    FInner->GetFileFromURL(Map(url), saveFileName, headers, cookies);
  }
  void GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers,
                        const TNameValueList& cookies) override {
    FInner->GetStreamFromURL(Map(url), saveStream, headers, cookies);
  }
  std::string GetStringFromURL(const std::string& url, const TNameValueList& headers, const TNameValueList& cookies) override {
    return FInner->GetStringFromURL(Map(url), headers, cookies);
  }
  std::string GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers,
                                               const TNameValueList& cookies) override {
    return FInner->GetStringFromURLWithoutException(Map(url), headers, cookies);
  }
  std::string PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers,
                                    const TNameValueList& cookies) override {
    return FInner->PostAndResponseString(Map(url), body, headers, cookies);
  }
  std::vector<std::string> GetValueFromBodyWithReg(const std::string& pattern) override { return FInner->GetValueFromBodyWithReg(pattern); }
  std::string GetValueFromHead(const std::string& name) override { return FInner->GetValueFromHead(name); }
  std::string GetCookieValue(const std::string& cookieName) override { return FInner->GetCookieValue(cookieName); }
  THeadResponse GetHeadFromURL(const std::string& url, const TNameValueList& headers, const TNameValueList& cookies) override {
    return FInner->GetHeadFromURL(Map(url), headers, cookies);
  }
  std::string GetRealURL() override { return FInner->GetRealURL(); }
  int GetStatusCode() override { return FInner->GetStatusCode(); }

  // Each created TDownloadPage gets a client of its own, and all of them point at the same base.
  static TDownloadPageCreator Workers(const std::string& base) {
    return [base] { return std::make_unique<TDownloadPage>(std::make_shared<TMockHostClient>(base)); };
  }

private:
  std::string Map(const std::string& url) const {
    static const std::string prefix = "https://mock-site-";
    if (url.rfind(prefix, 0) != 0)
      return url;
    const size_t dot = url.find(".invalid", prefix.size());
    if (dot == std::string::npos)
      return url;
    return FBase + "/mock/" + url.substr(prefix.size(), dot - prefix.size()) + "/";
  }

  std::string FBase;
  std::shared_ptr<TQoroHTTPClient> FInner;
};

// The pages TMockHostClient sends the mock engine's hosts to: /mock/N/ names "mockN@mock-result.example"
// and links /mock/N/in.html, which names "deepN@mock-result.example".
inline void ServeMockHostPages(TFixtureServer& server) {
  server.Route("GET", "/mock/[0-9]+/", [](const httplib::Request& request, httplib::Response& response) {
    // The path is "/mock/", then N, then "/", so skipping six characters and the final slash
    // leaves N; "/mock/12/" gives "12".
    const std::string n = request.path.substr(6, request.path.size() - 7);
    response.set_content("<html><body>mock" + n + "@mock-result.example <a href=\"/mock/" + n + "/in.html\">in</a></body></html>",
                         "text/html");
  });
  server.Route("GET", "/mock/[0-9]+/in.html", [](const httplib::Request& request, httplib::Response& response) {
    // Drops "/mock/" and the eight characters of "/in.html": "/mock/12/in.html" is 16 long, so
    // substr(6, 2) gives "12".
    const std::string n = request.path.substr(6, request.path.size() - 14);
    response.set_content("<html><body>deep" + n + "@mock-result.example</body></html>", "text/html");
  });
}
