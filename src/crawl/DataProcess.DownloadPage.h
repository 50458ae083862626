#pragma once
// The download worker: a pipeline stage that fetches the pages of the URLs routed to it, with its own HTTP
// client or, when browser download is on, its own synchronous browser, and turns each into a page record
// for page analysis. It skips hosts on the task's block list, reports every fetch as a status line of its
// own number on the event bus and reports failures to the block list, the window's log and the error log.
// A failed URL is not retried.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Browser.SyncBrowser.h"
#include "DataModule.PageBudget.h"
#include "DataModule.PageLinks.h"
#include "DataProcess.BlockedDomain.h"
#include "DataProcess.h"
#include "Utils.Net.h"

// The download workers' parameters, shared by the crawl task, the task parameter files and the dialogs.
// A plain value: copies are independent.
class TDownloadPageParam {
public:
  int32_t ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int32_t value) { FThreadCount = value; }
  // Pause after each URL, in seconds (below 60).
  int32_t Delay() const { return FDelay; }
  void SetDelay(int32_t value) { FDelay = value; }
  // Fetch with the off-screen browser instead of the HTTP client.
  bool SimulateBrowserDig() const { return FSimulateBrowserDig; }
  void SetSimulateBrowserDig(bool value) { FSimulateBrowserDig = value; }
  // Milliseconds.
  int32_t NetTimeOut() const { return FNetTimeOut; }
  void SetNetTimeOut(int32_t value) { FNetTimeOut = value; }
  const TNetProxyItem& NetProxy() const { return FNetProxy; }
  void SetNetProxy(const TNetProxyItem& value) { FNetProxy = value; }
  // "" leaves the client's and the browser's own.
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }

  // The members of the task parameter files, in this order: "threadCount", "delay", "simulateBrowserDig",
  // "netTimeOut", "netProxy" (the five-value proxy array), "userAgent".
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; a member of the wrong kind is ignored.
  static TDownloadPageParam FromJson(const nlohmann::ordered_json& value);

  bool operator==(const TDownloadPageParam&) const = default;

private:
  int32_t FThreadCount = 10;
  int32_t FDelay = 0;
  bool FSimulateBrowserDig = false;
  int32_t FNetTimeOut = 30000;
  TNetProxyItem FNetProxy;
  std::string FUserAgent;
};

// The proxy array of the task parameter files: host, port, user name, password and the protocol's value
// name ("pt_HTTP", "pt_HTTPS", "pt_Socks4", "pt_Socks5").
nlohmann::ordered_json NetProxyToJson(const TNetProxyItem& proxy);
// Reads such an array; missing or ill-typed values keep the defaults.
TNetProxyItem NetProxyFromJson(const nlohmann::ordered_json& value);

using IEncapsulatedBrowserPtr = std::unique_ptr<IEncapsulatedBrowser>;
// Hands a URL record to the worker that serves its host.
using TRedirectRoute = std::function<void(std::unique_ptr<TURL>)>;
// Makes the synchronous browser of a worker that downloads through the browser.
using TBrowserFactory = std::function<IEncapsulatedBrowserPtr()>;

class TDownloadPage final : public TDataProcess<TURL, THTMLPage> {
public:
  // The client is the worker's own: no other thread uses it. Without one: "FQoroHTTPClient can not nil.".
  // Without a browser factory the worker makes the program's off-screen browser when it needs one.
  explicit TDownloadPage(IQoroHTTPClientPtr m_HTTPClient, TBrowserFactory browserFactory = {});
  ~TDownloadPage() override;

  std::string ClassName() const override { return "TDownloadPage"; }
  // A worker is one loop thread, numbered as the log numbers it.
  std::string LoopThreadName(int) const override { return "download " + std::to_string(ThreadNo()); }

  // Copies the parameters and applies them: the delay ("Delay too long. The task will be very slow." from
  // 60 s on, and then nothing is applied), the client's time-out, proxy and user agent; with browser
  // download on, the browser is made once and kept for the worker's life. Called at every start of the
  // task, before the worker's loop runs.
  void SetParam(const TDownloadPageParam& m_Param);
  TDownloadPageParam Param() const;

  // The task's shared block list (may be absent).
  void SetBlockedDomain(IBlockedDomainPtr value);
  IBlockedDomainPtr BlockedDomain() const;

  // The task's page links and the output through which the links of a page met again at a smaller depth
  // are handed on (the analyser's link output): such a page is not downloaded again (see TPageLinkStore).
  // Without a store every URL is downloaded.
  void SetPageLinks(std::shared_ptr<TPageLinkStore> store, std::shared_ptr<IDataCacheInput<TURL>> linkOutput);
  // URLs handled without a download: pages met again whose links were handed on, and pages already
  // fetched at the same or a smaller depth.
  int64_t KnownAmount() const { return FKnownAmount.load(); }

  // The task's page budget: a page's body takes room as it arrives (the download pauses while there is
  // none), and the page waits for what more its text needs before it is handed on (a stop, which closes
  // the budget, ends every wait and the page goes on; a body that finds no room then is ended, and its URL
  // kept as an aborted one's). Without one pages go on at once.
  void SetPageBudget(std::shared_ptr<TPageBudget> budget);

  // Where the target of a redirect goes. With a route the HTTP client stops at each redirect, and its target
  // is asked for like a link's page: passed on at the depth of the address that redirected (with the
  // redirects so far counted; a sixth one in a row fails), met as a page address there (known: not asked
  // again; in flight: waited for) by the worker that serves its host, with that worker's pause. Without
  // one the client follows redirects itself. The browser always follows them itself.
  void SetRedirectRoute(TRedirectRoute route);

  // Whether the worker has made its browser.
  bool HasBrowser() const;

  // Posts a status line with this worker's number on the global event bus. A failing subscriber is logged
  // and does not fail the download.
  void PostDownloadPageStatus(const std::string& message) const;

  TOutputs DoProcessData(const TURL& input) override;

  // From any thread: the fetch in progress, and every later one until the next Start, ends at once; its URL
  // is neither reported as failed nor lost but kept for TakeHandedBack.
  void AbortTransfer();
  // The URLs whose fetch was aborted (or whose body the closed page budget shut out) since the last call.
  std::vector<std::unique_ptr<TURL>> TakeHandedBack();
  // Ends the abort: later fetches run again. Called before the worker's loop starts.
  void ResetAbort();

  // Called on the worker's thread each time it is done with a URL (its page handed on, its pause slept).
  // Set before the worker's loop starts.
  void SetOnURLDone(std::function<void()> onDone);
  // Since when the worker waits for the fetch in hand (steady clock); none when no fetch is under way.
  std::optional<std::chrono::steady_clock::time_point> FetchingSince() const;

protected:
  void RecordDone() override;

private:
  // The page's HTML; finalURL receives the address after redirects. The body takes room as it arrives
  // (the browser's pages arrive whole).
  // redirect receives the target of a redirect that answered and was not followed ("" for none).
  std::string DownloadHTML(const std::string& url, std::string& finalURL, std::string& redirect, IBodyRoom* room);
  // Passes the target of the redirect that answered input on; throws ENetError when the chain is too long
  // or the target no web address.
  void PassRedirectOn(const TURL& input, const std::string& target);
  void ReportFailure(const std::string& url, const std::string& message, int64_t elapsedMs);
  // True when the URL needs no download (its page was fetched before, or is in flight); hands on the links
  // of a page met again at a smaller depth.
  bool HandledByPageLinks(const TURL& input);
  std::shared_ptr<TPageLinkStore> PageLinks() const;

  // Guards the parameters, the client's settings and the browser: a fetch holds it, so a SetParam from
  // the controlling thread never changes the client under a running request.
  mutable std::mutex FParamLock;
  TDownloadPageParam FPageDownloadParam;
  const IQoroHTTPClientPtr FQoroHTTPClient;
  const TBrowserFactory FBrowserFactory;
  IEncapsulatedBrowserPtr FBrowser;
  int32_t FNetTimeOut = 30000;

  mutable std::mutex FBlockedLock;
  IBlockedDomainPtr FBlockedDomain;
  std::shared_ptr<TPageLinkStore> FPageLinks;
  std::shared_ptr<IDataCacheInput<TURL>> FLinkOutput;
  std::shared_ptr<TPageBudget> FPageBudget;
  TRedirectRoute FRedirectRoute;
  std::atomic<int64_t> FKnownAmount{0};

  // The browser once made (it lives as long as the worker), reachable without the parameter lock that a
  // fetch holds.
  std::atomic<IEncapsulatedBrowser*> FBrowserToAbort{nullptr};
  std::atomic<bool> FAborting{false};
  // Steady-clock ticks at the start of the fetch in hand; 0: none.
  std::atomic<int64_t> FFetchingSince{0};
  std::function<void()> FOnURLDone; // set before the loop starts
  std::mutex FHandedBackLock;
  std::vector<std::unique_ptr<TURL>> FHandedBack;
};
