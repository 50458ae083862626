/*
 * Implements the download worker and its parameter JSON. DoProcessData takes one URL at a time: it
 * drops URLs on the shared block list, lets the page-link store answer for pages already known,
 * and only then fetches with the browser or the HTTP client. While the fetch runs, FFetchingSince
 * holds its start so the distributer can see slow fetches. A redirect comes back as a new URL
 * passed to the redirect route instead of a page. A fetch ended by AbortTransfer keeps a clone of
 * its URL for TakeHandedBack, and other failures go through ReportFailure.
 */
#include "DataProcess.DownloadPage.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "Project.EventBus.h"
#include "Project.Log.h"
#include "Project.PublishSubscribe.h"
#include "Pub.Func.h"
#include "Utils.Json.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

namespace {

// The index is the protocol's integer value, used both ways: NetProxyToJson indexes with it and
// NetProxyFromJson casts the matching index back to TProxyProtocol.
const char* const ProtocolNames[] = {"pt_HTTP", "pt_HTTPS", "pt_Socks4", "pt_Socks5"};

// Only http and https are fetched: a crawled link of any other scheme (file:, ftp:, ...) would read local
// files or talk other protocols, in the browser as in the client.
bool IsFetchableScheme(const std::string& url) {
  // A URL that does not parse counts as not fetchable, as do schemes other than http and https.
  const auto parts = QoroURL::ParseURI(url);
  return parts && (parts->Scheme == "http" || parts->Scheme == "https");
}

// Redirects in a row before the next one fails, as a browser follows them.
constexpr int32_t MaxRedirects = 5;

// Milliseconds since started, shown in the status lines and failure reports.
int64_t ElapsedMs(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

// Declared ahead of the constructor, which uses it as the browser factory when none is given.
IEncapsulatedBrowserPtr MakeProgramBrowser();

} // namespace

// ---- Parameters ----------------------------------------------------------------------------------------

nlohmann::ordered_json NetProxyToJson(const TNetProxyItem& proxy) {
  const int protocol = static_cast<int>(proxy.FProtocol);
  // A protocol value outside 0..3 is written as "pt_HTTP".
  const char* name = protocol >= 0 && protocol < 4 ? ProtocolNames[protocol] : ProtocolNames[0];
  // Element order [host, port, user, password, protocol name] is the order NetProxyFromJson reads
  // back.
  return nlohmann::ordered_json::array({proxy.FHost, proxy.FPort, proxy.FUserName, proxy.FPassword, name});
}

TNetProxyItem NetProxyFromJson(const nlohmann::ordered_json& value) {
  TNetProxyItem proxy;
  // Tolerant reading: a non-array, or an element that is missing or of another type, leaves the
  // default for that field.
  if (!value.is_array())
    return proxy;
  if (value.size() > 0 && value[0].is_string())
    proxy.FHost = value[0].get<std::string>();
  if (value.size() > 1 && value[1].is_number_integer())
    proxy.FPort = value[1].get<int32_t>();
  if (value.size() > 2 && value[2].is_string())
    proxy.FUserName = value[2].get<std::string>();
  if (value.size() > 3 && value[3].is_string())
    proxy.FPassword = value[3].get<std::string>();
  // A protocol name not in the table leaves the default protocol.
  if (value.size() > 4 && value[4].is_string())
    for (int i = 0; i < 4; ++i)
      if (value[4].get<std::string>() == ProtocolNames[i])
        proxy.FProtocol = static_cast<TProxyProtocol>(i);
  return proxy;
}

// Writes the same keys FromJson reads, so a parameter set survives a round trip.
nlohmann::ordered_json TDownloadPageParam::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["threadCount"] = FThreadCount;
  value["delay"] = FDelay;
  value["simulateBrowserDig"] = FSimulateBrowserDig;
  value["netTimeOut"] = FNetTimeOut;
  value["netProxy"] = NetProxyToJson(FNetProxy);
  value["userAgent"] = FUserAgent;
  return value;
}

TDownloadPageParam TDownloadPageParam::FromJson(const nlohmann::ordered_json& value) {
  TDownloadPageParam param;
  // Anything other than an object gives the default parameters.
  if (!value.is_object())
    return param;
  JsonTakeMember(value, "threadCount", param.FThreadCount);
  JsonTakeMember(value, "delay", param.FDelay);
  JsonTakeMember(value, "simulateBrowserDig", param.FSimulateBrowserDig);
  JsonTakeMember(value, "netTimeOut", param.FNetTimeOut);
  const auto proxy = value.find("netProxy");
  // netProxy is read only when it is an array.
  if (proxy != value.end() && proxy->is_array())
    param.FNetProxy = NetProxyFromJson(*proxy);
  JsonTakeMember(value, "userAgent", param.FUserAgent);
  return param;
}

// ---- Worker --------------------------------------------------------------------------------------------

TDownloadPage::TDownloadPage(IQoroHTTPClientPtr m_HTTPClient, TBrowserFactory browserFactory)
    : FQoroHTTPClient(std::move(m_HTTPClient)),
      FBrowserFactory(browserFactory ? std::move(browserFactory) : TBrowserFactory(MakeProgramBrowser)) {
  QoroAssert(FQoroHTTPClient != nullptr, "FQoroHTTPClient can not nil.");
}

TDownloadPage::~TDownloadPage() { EndLoop(); }

void TDownloadPage::SetParam(const TDownloadPageParam& m_Param) {
  // The delay is checked before anything is copied, so refused parameters leave the worker as it was.
  SetDelay(m_Param.Delay());
  std::lock_guard<std::mutex> guard(FParamLock);
  // The old settings are kept so that an existing browser is told only of the user agent or proxy
  // that changed.
  const TDownloadPageParam previous = FPageDownloadParam;
  FPageDownloadParam = m_Param;
  FNetTimeOut = m_Param.NetTimeOut();
  FQoroHTTPClient->SetTimeOut(FNetTimeOut);
  FQoroHTTPClient->SetProxy(m_Param.NetProxy());
  FQoroHTTPClient->SetNetHeaderParam(TNetHeaderParam(m_Param.UserAgent(), ""));
  // The browser is made once, at the first parameters that ask for it. Later parameters without
  // SimulateBrowserDig keep it, and DownloadHTML uses it only while the flag is set.
  if (m_Param.SimulateBrowserDig() && !FBrowser) {
    FBrowser = FBrowserFactory();
    QoroAssert(FBrowser != nullptr, "The browser of a download worker could not be made.");
    // Published outside FParamLock's reach, because DownloadHTML holds that lock for the whole
    // fetch and AbortTransfer must reach the browser meanwhile.
    FBrowserToAbort.store(FBrowser.get());
    // An abort issued before the browser existed still applies to it.
    if (FAborting.load())
      FBrowser->Abort();
    FBrowser->SetUserAgent(m_Param.UserAgent());
    FBrowser->SetProxy(m_Param.NetProxy());
  } else if (m_Param.SimulateBrowserDig()) {
    // A browser made at an earlier start follows changed settings too.
    if (previous.UserAgent() != m_Param.UserAgent())
      FBrowser->SetUserAgent(m_Param.UserAgent());
    if (!(previous.NetProxy() == m_Param.NetProxy()))
      FBrowser->SetProxy(m_Param.NetProxy());
  }
}

TDownloadPageParam TDownloadPage::Param() const {
  std::lock_guard<std::mutex> guard(FParamLock);
  return FPageDownloadParam;
}

void TDownloadPage::SetBlockedDomain(IBlockedDomainPtr value) {
  std::lock_guard<std::mutex> guard(FBlockedLock);
  FBlockedDomain = std::move(value);
}

IBlockedDomainPtr TDownloadPage::BlockedDomain() const {
  std::lock_guard<std::mutex> guard(FBlockedLock);
  return FBlockedDomain;
}

void TDownloadPage::SetPageLinks(std::shared_ptr<TPageLinkStore> store, std::shared_ptr<IDataCacheInput<TURL>> linkOutput) {
  std::lock_guard<std::mutex> guard(FBlockedLock);
  FPageLinks = std::move(store);
  FLinkOutput = std::move(linkOutput);
}

void TDownloadPage::SetPageBudget(std::shared_ptr<TPageBudget> budget) {
  std::lock_guard<std::mutex> guard(FBlockedLock);
  FPageBudget = std::move(budget);
}

void TDownloadPage::SetRedirectRoute(TRedirectRoute route) {
  std::scoped_lock guard(FParamLock, FBlockedLock);
  // With a route the client stops following redirects itself; the target then comes back through
  // GetRedirectURL and goes to PassRedirectOn.
  FQoroHTTPClient->SetFollowRedirects(!route);
  FRedirectRoute = std::move(route);
}

void TDownloadPage::PassRedirectOn(const TURL& input, const std::string& target) {
  // The count travels with the URL. A URL first redirects with 0 and its target carries 1, so the
  // target carrying 5 fails when it redirects again; at most five hops are followed.
  if (input.Redirects() >= MaxRedirects)
    throw ENetError("Too many redirects from " + input.URL(), ENetError::nkRefused);
  if (!IsFetchableScheme(target))
    throw ENetError("Refused: " + input.URL() + " redirects to " + target + ", which is no web address", ENetError::nkRefused);
  // The target keeps the text, source and depth of the URL that redirected, so it is fetched at
  // the same level.
  auto next = std::make_unique<TURL>(QoroURL::EncodeURL(target), input.Text(), input.Source(), input.Depth());
  next->SetRedirects(input.Redirects() + 1);
  TRedirectRoute route;
  {
    std::lock_guard<std::mutex> guard(FBlockedLock);
    // The route is copied under the lock and called outside it, so its work does not run while
    // this worker's lock is held.
    route = FRedirectRoute;
  }
  if (!route)
    throw ENetError("Redirect to " + target + " not followed", ENetError::nkRefused);
  // Known before it is passed on: the page, once kept, is kept under this address too.
  if (const std::shared_ptr<TPageLinkStore> store = PageLinks())
    store->Hop(input.URL(), next->URL());
  QoroLogWrapper::Debug("Redirect from " + input.URL() + " to " + next->URL(), "DownloadPage" + std::to_string(ThreadNo()));
  route(std::move(next));
}

bool TDownloadPage::HandledByPageLinks(const TURL& input) {
  std::shared_ptr<TPageLinkStore> store;
  std::shared_ptr<IDataCacheInput<TURL>> output;
  {
    std::lock_guard<std::mutex> guard(FBlockedLock);
    store = FPageLinks;
    output = FLinkOutput;
  }
  // Without a page-link store every URL is downloaded.
  if (!store)
    return false;
  std::vector<TStoredLink> links;
  // Claim fills links only for a page whose links can be replayed.
  const TPageLinkStore::TClaim claim = store->Claim(input, links);
  switch (claim) {
  case TPageLinkStore::TClaim::Download:
    return false;
  case TPageLinkStore::TClaim::Wait: // the page's analyser hands its links on at this depth
    ++FKnownAmount;
    return true;
  case TPageLinkStore::TClaim::Skip:
  case TPageLinkStore::TClaim::Replay:
    break;
  }
  ++FKnownAmount;
  if (claim == TPageLinkStore::TClaim::Replay) {
    // The links its download found, one level below the depth it is met at now (the key sets drop those
    // queued already at that depth or a smaller one).
    const size_t count = links.size();
    if (output)
      output->AddData(TPageLinkStore::LinksBelow(std::move(links), input));
    QoroLogWrapper::Debug("Known page " + input.URL() + ": " + std::to_string(count) + " links queued again at depth " +
                              std::to_string(input.Depth() + 1),
                          "DownloadPage" + std::to_string(ThreadNo()));
  }
  // The target of a redirect, fetched before: the addresses that redirected here are kept with its links, and
  // a URL of one of them that waited for them gets them now.
  if (input.Redirects() > 0)
    for (const std::string& asked : store->KeepAskedAsKnown(input.URL(), input.Depth()))
      store->HandOnWaiting(asked, [&](std::vector<std::unique_ptr<TURL>>&& urls) {
        if (output)
          output->AddData(std::move(urls));
      });
  return true;
}

std::shared_ptr<TPageLinkStore> TDownloadPage::PageLinks() const {
  std::lock_guard<std::mutex> guard(FBlockedLock);
  return FPageLinks;
}

bool TDownloadPage::HasBrowser() const {
  std::lock_guard<std::mutex> guard(FParamLock);
  return FBrowser != nullptr;
}

void TDownloadPage::PostDownloadPageStatus(const std::string& message) const {
  auto event = NewDownloadPageStatusEvent();
  event->SetThreadNo(ThreadNo());
  event->SetMessage(message);
  try {
    GlobalEventBus().Post(event);
  } catch (const std::exception& e) {
    LogError(std::string("Status line not shown: ") + e.what());
  } catch (...) {
    LogError("Status line not shown");
  }
}

// FParamLock is held through the whole fetch, so a SetParam waits until the fetch ends.
std::string TDownloadPage::DownloadHTML(const std::string& url, std::string& finalURL, std::string& redirect, IBodyRoom* room) {
  if (!IsFetchableScheme(url))
    throw ENetError("unsupported scheme");
  std::lock_guard<std::mutex> guard(FParamLock);
  std::string html;
  if (FPageDownloadParam.SimulateBrowserDig() && FBrowser) {
    // The browser path gives no separate redirect and does not use room.
    html = FBrowser->SyncLoadURL(url, FNetTimeOut);
    finalURL = FBrowser->URL();
  } else {
    // The client keeps no copy of the page, whose body takes room in the budget as it arrives.
    html = FQoroHTTPClient->TakeStringFromURL(url, room);
    finalURL = FQoroHTTPClient->GetRealURL();
    redirect = FQoroHTTPClient->GetRedirectURL();
  }
  if (finalURL.empty())
    finalURL = url;
  return html;
}

TDownloadPage::TOutputs TDownloadPage::DoProcessData(const TURL& input) {
  const auto started = std::chrono::steady_clock::now();
  TOutputs out;
  const std::string& url = input.URL();
  // A blocked URL yields no page and no failure report.
  if (const IBlockedDomainPtr blocked = BlockedDomain(); blocked && blocked->IsBlocked(url)) {
    // The addresses that redirected here wait for nothing any more.
    if (const std::shared_ptr<TPageLinkStore> store = PageLinks(); store && input.Redirects() > 0)
      store->Failed(url);
    return out;
  }
  if (HandledByPageLinks(input))
    return out;
  try {
    PostDownloadPageStatus("start " + url);
    std::unique_ptr<TPageBudget::TBody> body;
    {
      std::lock_guard<std::mutex> guard(FBlockedLock);
      if (FPageBudget)
        body = FPageBudget->BeginBody();
    }
    std::string finalURL, redirect;
    std::string html;
    {
      // The floor of 1 matters because 0 means no fetch under way (FetchingSince returns nothing
      // then). A clock reading of 0 ticks is stored as 1.
      FFetchingSince.store(std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count()));
      // The destructor clears the mark also when DownloadHTML throws.
      struct TFetchEnd {
        std::atomic<int64_t>& Since;
        ~TFetchEnd() { Since.store(0); }
      } fetchEnd{FFetchingSince};
      html = DownloadHTML(url, finalURL, redirect, body.get());
    }
    QoroLogWrapper::Debug("Download from " + url + ", and result: " + std::string(TextCodec::Utf16Prefix(html, 10)),
                          "DownloadPage" + std::to_string(ThreadNo()));
    PostDownloadPageStatus("down " + std::to_string(ElapsedMs(started)) + " " + url);
    if (!redirect.empty()) {
      PassRedirectOn(input, redirect);
      // No page for the URL that redirected: only its target, passed on, gets fetched.
      return out;
    }
    // Without a budget the text is moved into a shared string, not copied.
    std::shared_ptr<const std::string> content = body ? body->Admit(html) : std::make_shared<const std::string>(std::move(html));
    // The page carries its final address but the depth of the URL asked for.
    TURL fetched(std::move(finalURL), input.Text(), input.Source(), input.Depth());
    // The page is analysed under its final address; the one asked for is kept with it.
    if (const std::shared_ptr<TPageLinkStore> store = PageLinks(); store && fetched.URL() != url)
      store->Redirected(url, fetched.URL(), input.Depth());
    out.push_back(std::make_unique<THTMLPage>(fetched, std::move(content)));
  } catch (const std::exception& e) {
    out.clear();
    // Only a network error can carry the aborted kind; other exceptions count as aborted only
    // through FAborting.
    const auto* net = dynamic_cast<const ENetError*>(&e);
    // Aborted, or its body shut out of the page budget of a stopping task.
    if (FAborting.load() || (net && net->Kind == ENetError::nkAborted)) {
      // Stopped from outside, not a failure of the site: the URL goes back for the next run.
      std::lock_guard<std::mutex> guard(FHandedBackLock);
      // A clone is kept, since input stays owned by the caller.
      FHandedBack.push_back(input.CreateClone());
      return out;
    }
    ReportFailure(url, e.what(), ElapsedMs(started));
  } catch (...) {
    out.clear();
    ReportFailure(url, "unknown failure", ElapsedMs(started));
  }
  // Only failures get here: aborts, blocked URLs, known pages, redirects and successes returned
  // earlier.
  if (out.empty() && !FAborting.load())
    if (const std::shared_ptr<TPageLinkStore> store = PageLinks())
      store->Failed(url);
  return out;
}

void TDownloadPage::AbortTransfer() {
  // The flag is set before the transfers are aborted, so the fetch that fails because of the abort
  // is already seen as aborted in DoProcessData.
  FAborting.store(true);
  FQoroHTTPClient->Abort();
  if (IEncapsulatedBrowser* browser = FBrowserToAbort.load())
    browser->Abort();
}

void TDownloadPage::ResetAbort() {
  // Cleared before the client and browser are reset, the reverse of AbortTransfer.
  FAborting.store(false);
  FQoroHTTPClient->ResetAbort();
  if (IEncapsulatedBrowser* browser = FBrowserToAbort.load())
    browser->ResetAbort();
}

void TDownloadPage::SetOnURLDone(std::function<void()> onDone) { FOnURLDone = std::move(onDone); }

void TDownloadPage::RecordDone() {
  // Without a callback a finished URL tells no one.
  if (FOnURLDone)
    FOnURLDone();
}

std::optional<std::chrono::steady_clock::time_point> TDownloadPage::FetchingSince() const {
  // 0 is the idle mark that TFetchEnd writes.
  const int64_t ticks = FFetchingSince.load();
  if (ticks == 0)
    return std::nullopt;
  // Turns the stored tick count back into the start time of the fetch under way.
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

std::vector<std::unique_ptr<TURL>> TDownloadPage::TakeHandedBack() {
  std::lock_guard<std::mutex> guard(FHandedBackLock);
  std::vector<std::unique_ptr<TURL>> urls;
  // The swap leaves the worker's list empty, so each URL is handed back once.
  urls.swap(FHandedBack);
  return urls;
}

void TDownloadPage::ReportFailure(const std::string& url, const std::string& message, int64_t elapsedMs) {
  PostDownloadPageStatus("error " + std::to_string(elapsedMs) + " " + message + " " + url);
  // The status line goes first, so it appears even when the rest of the report fails.
  try {
    // Only a failed web page counts against its host; a link of another scheme was never tried there.
    if (const IBlockedDomainPtr blocked = BlockedDomain(); blocked && IsFetchableScheme(url))
      blocked->LogError(url, message);
    LogToWindow("DownloadPage error url=" + url + ", error=" + message);
  } catch (const std::exception& e) {
    LogError(std::string("Failure report incomplete: ") + e.what());
  } catch (...) {
    LogError("Failure report incomplete");
  }
  // Each failed URL adds one error, whether or not the report above completed.
  IncErrorAmount();
  QoroLogWrapper::Error("TDownloadPage.DoProcessData error url=" + url + ", error=" + message);
}

namespace {

// Used only when the worker is constructed without a browser factory.
IEncapsulatedBrowserPtr MakeProgramBrowser() { return std::make_unique<TEncapsulatedBrowser>(); }

} // namespace
