#include "Utils.Net.h"
#include "Utils.URL.h"

#include <fstream>
#include <mutex>
#include <ostream>
#include <string_view>
#include <unordered_set>

#include "Utils.IO.h"
#include "Utils.Net.Curl.h"
#include "Utils.Regex.h"
#include "Utils.TextCodec.h"

namespace {

std::mutex GSettingsLock;
std::string GCAFile;
std::atomic<int64_t> GMaxBodySize{QoroNet::DefaultMaxBodySize};
std::atomic<int64_t> GMinBytesPerSecond{QoroNet::DefaultMinBytesPerSecond};

// Header names and values are sent as given, but never with a line break: a value from a setting
// (a user agent, say) must not be able to add header lines of its own.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n')
      out += c;
  return out;
}

void SetListValue(TNameValueList& list, const std::string& name, const std::string& value) {
  for (auto& item : list)
    if (TextCodec::EqualsNoCase(item.first, name)) {
      item.second = value;
      return;
    }
  list.emplace_back(name, value);
}

// What the callbacks of one transfer collect.
struct TCollector : QoroCurl::TLimitedBody {
  TNameValueList Headers; // of the latest response only: a new status line starts a new list
  // Where the body takes room as it arrives (may be absent); a piece refused pauses the transfer.
  IBodyRoom* Room = nullptr;
  QoroCurl::TPause Pause;
  bool Shut = false; // the room refused for good: the transfer was ended
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<TCollector*>(static_cast<QoroCurl::TLimitedBody*>(user));
  const size_t bytes = size * count;
  const bool fits = collector->MaxBody <= 0 || static_cast<int64_t>(collector->Body.size() + bytes) <= collector->MaxBody;
  if (collector->Room && bytes != 0 && fits && !collector->Room->TryTake(bytes)) {
    if (collector->Room->Shut()) {
      collector->Shut = true;
      return 0; // libcurl ends the transfer with a write error
    }
    collector->Pause.Paused.store(true);
    return CURL_WRITEFUNC_PAUSE;
  }
  return QoroCurl::WriteLimitedBody(data, size, count, user);
}

// The room's wake for the transfer in progress, from the first byte to the end of the transfer.
class TRoomWake {
public:
  TRoomWake(IBodyRoom* room, QoroCurl::TPause& pause, QoroCurl::TCurlRunner& runner) : FRoom(room) {
    if (FRoom)
      FRoom->SetWake([&pause, &runner] {
        pause.Resume.store(true);
        runner.Wakeup();
      });
  }
  ~TRoomWake() {
    if (FRoom)
      FRoom->SetWake(nullptr);
  }
  TRoomWake(const TRoomWake&) = delete;
  TRoomWake& operator=(const TRoomWake&) = delete;

private:
  IBodyRoom* FRoom;
};

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<TCollector*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Each redirect hop (and a proxy's CONNECT answer) sends its own status line and headers;
    // only the last response's headers are kept.
    collector->Headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    collector->Headers.emplace_back(std::string(TextCodec::TrimControl(line.substr(0, colon))),
                                    std::string(TextCodec::TrimControl(line.substr(colon + 1))));
  }
  return bytes;
}

std::string HostOf(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (!parsed)
    return host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

// Pieces of a cookie text split at commas that are not inside double quotes.
std::vector<std::string> SplitCookieText(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"')
      quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

// "name=value" of a Set-Cookie text (its attributes dropped); false when it names no cookie.
bool ParseCookiePair(std::string_view definition, std::string& name, std::string& value) {
  definition = definition.substr(0, definition.find(';'));
  const size_t equals = definition.find('=');
  if (equals == std::string_view::npos)
    return false;
  name = std::string(TextCodec::TrimControl(definition.substr(0, equals)));
  value = std::string(TextCodec::TrimControl(definition.substr(equals + 1)));
  return !name.empty();
}

std::string WithoutTabsAndBreaks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\r' && c != '\n')
      out += c;
  return out;
}

// A client that has asked this many hosts since it last trimmed its cookie store trims it again, keeping
// the cookies of those hosts only.
constexpr size_t CookieHostsPerPeriod = 256;

// The host and every domain above it: "www.a.example" gives itself, "a.example" and "example".
void AddDomainsOf(const std::string& host, std::unordered_set<std::string>& domains) {
  for (size_t start = 0; start != std::string::npos;) {
    domains.insert(host.substr(start));
    const size_t dot = host.find('.', start);
    start = dot == std::string::npos ? dot : dot + 1;
  }
}

class TBusyGuard {
public:
  explicit TBusyGuard(std::atomic<bool>& busy) : FBusy(busy) {
    if (FBusy.exchange(true))
      throw std::logic_error("A TQoroHTTPClient must not be used by two threads at once");
  }
  ~TBusyGuard() { FBusy.store(false); }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
  std::atomic<bool>& FBusy;
};

} // namespace

struct TQoroHTTPClient::TResponse {
  int Status = 0;
  TNameValueList Headers;
  std::string Body;
  bool Decoded = false;
  std::string Text;
};

struct TQoroHTTPClient::TImpl {
  CURL* Easy = nullptr;
  QoroCurl::TCurlRunner Runner;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TNameValueList Headers{{"Content-Type", "text/html"}, {"Accept", "text/html, */*"}};
  std::string UserAgent = TQoroHTTPClient::DefaultUserAgent;
  std::string CAFile;
  int64_t MaxBodySize = QoroNet::DefaultMaxBodySize;
  int64_t MinBytesPerSecond = QoroNet::DefaultMinBytesPerSecond;
  std::string AllowedOrigin;
  curl_slist* Resolve = nullptr;
  // The hosts asked since the cookie store was last trimmed.
  std::unordered_set<std::string> CookieHosts;

  TImpl() {
    Easy = curl_easy_init();
    if (!Easy)
      throw std::runtime_error("libcurl could not create a transfer");
  }
  ~TImpl() {
    curl_easy_cleanup(Easy);
    curl_slist_free_all(Resolve);
  }
};

TQoroHTTPClient::TQoroHTTPClient(int timeOutMs) : FImpl(std::make_unique<TImpl>()), FTimeOut(timeOutMs) {
  FImpl->CAFile = QoroNet::CAFile();
  FImpl->MaxBodySize = QoroNet::MaxBodySize();
  FImpl->MinBytesPerSecond = QoroNet::MinBytesPerSecond();
  CURL* easy = FImpl->Easy;
  QoroCurl::ApplyCommonOptions(easy, FImpl->CAFile);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FImpl->ErrorBuffer);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
}

TQoroHTTPClient::~TQoroHTTPClient() = default;

void TQoroHTTPClient::SetNetHeaderParam(const TNetHeaderParam& param) {
  if (!param.UserAgent.empty())
    FImpl->UserAgent = param.UserAgent;
  if (!param.ContentType.empty())
    SetListValue(FImpl->Headers, "Content-Type", param.ContentType);
  if (!param.Referer.empty())
    SetListValue(FImpl->Headers, "Referer", param.Referer);
}

void TQoroHTTPClient::SetCustomHeaderValue(const std::string& name, const std::string& value) { SetListValue(FImpl->Headers, name, value); }

void TQoroHTTPClient::SetProxy(const TNetProxyItem& proxy) { FProxyItem = proxy; }

void TQoroHTTPClient::SetTimeOut(int timeOutMs) { FTimeOut = timeOutMs; }

void TQoroHTTPClient::SetCAFile(const std::string& caFile) {
  FImpl->CAFile = caFile;
  curl_easy_setopt(FImpl->Easy, CURLOPT_CAINFO, caFile.empty() ? nullptr : caFile.c_str());
}

void TQoroHTTPClient::SetMaxBodySize(int64_t bytes) { FImpl->MaxBodySize = bytes; }

void TQoroHTTPClient::SetMinBytesPerSecond(int64_t bytes) { FImpl->MinBytesPerSecond = bytes; }

void TQoroHTTPClient::SetAllowedOrigin(const std::string& origin) { FImpl->AllowedOrigin = origin; }

void TQoroHTTPClient::SetResolve(const std::vector<std::string>& entries) {
  curl_slist* list = nullptr;
  for (const std::string& entry : entries)
    list = curl_slist_append(list, entry.c_str());
  curl_easy_setopt(FImpl->Easy, CURLOPT_RESOLVE, list);
  curl_slist_free_all(FImpl->Resolve);
  FImpl->Resolve = list;
}

void TQoroHTTPClient::KeepCookiesOfRecentHosts(const std::string& url) {
  // libcurl keeps every cookie it is given until it expires (a session cookie: for the client's life) and
  // walks all of them for every request while none has an expiry time. A crawl asks hundreds of thousands
  // of hosts, so once a period's hosts are complete, the cookies of hosts not asked in it are dropped: a
  // host asked again before that many other hosts were asked keeps its cookies.
  TImpl& impl = *FImpl;
  std::string host = TextCodec::AsciiLower(HostOf(url));
  if (host.empty() || !impl.CookieHosts.insert(std::move(host)).second || impl.CookieHosts.size() < CookieHostsPerPeriod)
    return;
  std::unordered_set<std::string> kept;
  for (const std::string& recent : impl.CookieHosts)
    AddDomainsOf(recent, kept);
  curl_slist* stored = nullptr;
  if (curl_easy_getinfo(impl.Easy, CURLINFO_COOKIELIST, &stored) == CURLE_OK && stored) {
    curl_easy_setopt(impl.Easy, CURLOPT_COOKIELIST, "ALL");
    // One line per cookie, the domain first ("#HttpOnly_" before it for an HTTP-only cookie, a "." for one
    // that is also sent to sub-domains); a line given back is the same cookie again.
    for (const curl_slist* item = stored; item; item = item->next) {
      std::string_view domain(item->data);
      domain = domain.substr(0, domain.find('\t'));
      if (domain.substr(0, 10) == "#HttpOnly_")
        domain.remove_prefix(10);
      if (domain.substr(0, 1) == ".")
        domain.remove_prefix(1);
      if (kept.count(TextCodec::AsciiLower(domain)) != 0)
        curl_easy_setopt(impl.Easy, CURLOPT_COOKIELIST, item->data);
    }
  }
  curl_slist_free_all(stored);
  impl.CookieHosts.clear();
}

void TQoroHTTPClient::AddRequestCookies(const std::string& url, const TNameValueList& cookies) {
  if (cookies.empty())
    return;
  const std::string host = WithoutTabsAndBreaks(HostOf(url));
  if (host.empty())
    return;
  for (const auto& [cookieName, cookieValue] : cookies) {
    // A value may carry further cookies after a comma ("a=1,b=2"). Each becomes a cookie of the
    // request's host only: attributes such as Domain or Path given in the text are not honoured.
    for (const std::string& piece : SplitCookieText(cookieName + "=" + cookieValue)) {
      std::string name, value;
      if (!ParseCookiePair(piece, name, value))
        continue;
      const std::string line = host + "\tFALSE\t/\tFALSE\t0\t" + WithoutTabsAndBreaks(name) + "\t" + WithoutTabsAndBreaks(value);
      curl_easy_setopt(FImpl->Easy, CURLOPT_COOKIELIST, line.c_str());
    }
  }
}

TQoroHTTPClient::TResponse TQoroHTTPClient::Execute(TMethod method, const std::string& givenURL, const std::string& body,
                                                    const TNameValueList& headers, const TNameValueList& cookies, IBodyRoom* room) {
  CURL* easy = FImpl->Easy;
  // As a browser sends it: blanks and non-ASCII characters percent-encoded, an internationalised host
  // in its ASCII form (libcurl would convert it only under a UTF-8 locale, which is never set).
  const std::string url = QoroURL::RequestForm(givenURL);
  AddRequestCookies(url, cookies);
  QoroCurl::ApplyProxy(easy, FProxyItem.FHost, FProxyItem.FPort, FProxyItem.FUserName, FProxyItem.FPassword);

  TNameValueList sent = FImpl->Headers;
  for (const auto& [name, value] : headers)
    SetListValue(sent, name, value);
  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : sent) {
    const std::string cleanName = WithoutLineBreaks(name);
    if (cleanName.empty())
      continue;
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? cleanName + ";" : cleanName + ": " + WithoutLineBreaks(value);
    headerList = curl_slist_append(headerList, line.c_str());
  }
  if (method == TMethod::m_Post)
    headerList = curl_slist_append(headerList, "Expect:");

  TCollector collector;
  collector.MaxBody = FImpl->MaxBodySize;
  collector.Room = room;
  const TRoomWake wake(room, collector.Pause, FImpl->Runner);
  FImpl->ErrorBuffer[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, WithoutLineBreaks(FImpl->UserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeOut > 0 ? FTimeOut : 0));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<QoroCurl::TLimitedBody*>(&collector));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  switch (method) {
  case TMethod::m_Get:
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); // also undoes an earlier HEAD or POST on this handle
    break;
  case TMethod::m_Head:
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    break;
  case TMethod::m_Post:
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L); // after a HEAD
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    break;
  }

  // On one origin, redirects are taken here one by one, each checked before it is asked.
  const bool onOrigin = !FImpl->AllowedOrigin.empty();
  QoroCurl::TOriginGuard guard(url, FImpl->AllowedOrigin);
  std::string refusal = onOrigin ? guard.Start() : std::string();
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, onOrigin || !FFollowRedirects ? 0L : 1L);
  QoroCurl::TTransferResult result;
  std::string next;
  for (int redirects = 0; refusal.empty(); ++redirects) {
    // libcurl loads the fixed addresses into the runner's name cache at the next transfer only, and the
    // runner may have made that cache anew since.
    if (FImpl->Resolve)
      curl_easy_setopt(easy, CURLOPT_RESOLVE, FImpl->Resolve);
    result = FImpl->Runner.Perform(easy, FTimeOut, &FAborted, {}, &collector.Pause, FImpl->MinBytesPerSecond);
    if (!onOrigin || result.End != QoroCurl::TTransferEnd::te_Done || result.Code != CURLE_OK || collector.TooLarge)
      break;
    refusal = guard.Next(easy, redirects, next);
    if (next.empty())
      break;
    // The redirect's own body is not part of the response.
    collector.Body.clear();
    if (room)
      room->Keep(0);
    curl_easy_setopt(easy, CURLOPT_URL, next.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headerList);
  KeepCookiesOfRecentHosts(url);
  if (char* reached = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &reached) == CURLE_OK && reached && url != reached)
    KeepCookiesOfRecentHosts(reached);

  if (!refusal.empty())
    throw ENetError(refusal, ENetError::nkRefused);
  if (result.End == QoroCurl::TTransferEnd::te_Cancelled || collector.Shut)
    throw ENetError("Aborted", ENetError::nkAborted);
  if (result.End == QoroCurl::TTransferEnd::te_TimedOut)
    throw ENetError("Timed out: no data received for " + std::to_string(FTimeOut) + " ms", ENetError::nkTimedOut);
  if (result.End == QoroCurl::TTransferEnd::te_TooSlow)
    throw ENetError("Timed out: fewer than " + std::to_string(FImpl->MinBytesPerSecond) + " bytes a second for " + std::to_string(FTimeOut) + " ms",
                    ENetError::nkTimedOut);
  if (collector.TooLarge)
    throw ENetError("The response body is larger than the limit of " + std::to_string(FImpl->MaxBodySize) + " bytes", ENetError::nkTooLarge);
  if (result.Code != CURLE_OK)
    throw ENetError(QoroCurl::ErrorText(result.Code, FImpl->ErrorBuffer), ENetError::nkCurl, static_cast<int>(result.Code));

  TResponse response;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response.Status = static_cast<int>(status);
  response.Headers = std::move(collector.Headers);
  response.Body = std::move(collector.Body);
  if (method == TMethod::m_Get) {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      FRealURL = effective;
    // Not followed: the target is the caller's to ask for.
    char* target = nullptr;
    FRedirectURL.clear();
    if (!FFollowRedirects && !onOrigin && status >= 300 && status <= 399 &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
      FRedirectURL = target;
  }
  return response;
}

void TQoroHTTPClient::Abort() {
  FAborted.store(true);
  FImpl->Runner.Wakeup();
}

void TQoroHTTPClient::ResetAbort() { FAborted.store(false); }

void TQoroHTTPClient::GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers,
                                       const TNameValueList& cookies) {
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Get, url, "", headers, cookies));
  saveStream.write(FHTTPResponse->Body.data(), static_cast<std::streamsize>(FHTTPResponse->Body.size()));
  if (!saveStream)
    throw std::runtime_error("The response body could not be written");
}

void TQoroHTTPClient::GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers,
                                     const TNameValueList& cookies) {
  // The file is created only once the body has arrived, so a failed request leaves an existing
  // file as it was.
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Get, url, "", headers, cookies));
  std::ofstream out(saveFileName, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("Cannot create file " + saveFileName);
  out.write(FHTTPResponse->Body.data(), static_cast<std::streamsize>(FHTTPResponse->Body.size()));
  out.close();
  if (!out)
    throw std::runtime_error("Cannot write file " + saveFileName);
}

std::string TQoroHTTPClient::GetStringFromURL(const std::string& url, const TNameValueList& headers, const TNameValueList& cookies) {
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Get, url, "", headers, cookies));
  return DecodedBody();
}

std::string TQoroHTTPClient::TakeStringFromURL(const std::string& url, IBodyRoom* room) {
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Get, url, "", {}, {}, room));
  std::string text = QoroFile::LoadTextFromOwnedBytes(std::move(FHTTPResponse->Body));
  ReleaseBody();
  return text;
}

std::string TQoroHTTPClient::GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers,
                                                              const TNameValueList& cookies) {
  try {
    return GetStringFromURL(url, headers, cookies);
  } catch (...) {
    return "";
  }
}

std::string TQoroHTTPClient::PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers,
                                                   const TNameValueList& cookies) {
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Post, url, body, headers, cookies));
  return DecodedBody();
}

THeadResponse TQoroHTTPClient::GetHeadFromURL(const std::string& url, const TNameValueList& headers, const TNameValueList& cookies) {
  TBusyGuard busy(FBusy);
  FHTTPResponse = std::make_unique<TResponse>(Execute(TMethod::m_Head, url, "", headers, cookies));
  THeadResponse head;
  head.LastModified = GetValueFromHead("Last-Modified");
  return head;
}

void TQoroHTTPClient::ReleaseBody() {
  if (!FHTTPResponse)
    return;
  std::string().swap(FHTTPResponse->Body);
  std::string().swap(FHTTPResponse->Text);
  FHTTPResponse->Decoded = true;
}

const std::string& TQoroHTTPClient::DecodedBody() {
  if (!FHTTPResponse->Decoded) {
    FHTTPResponse->Text = QoroFile::LoadTextFromStream(FHTTPResponse->Body);
    FHTTPResponse->Decoded = true;
  }
  return FHTTPResponse->Text;
}

std::vector<std::string> TQoroHTTPClient::GetValueFromBodyWithReg(const std::string& pattern) {
  std::vector<std::string> values;
  if (!FHTTPResponse)
    return values;
  const TRegex regex(pattern, ro_IgnoreCase);
  const auto match = regex.Match(DecodedBody());
  if (!match)
    return values;
  for (size_t group = 1; group < match->GroupCount(); ++group)
    values.emplace_back(match->Group(group));
  return values;
}

std::string TQoroHTTPClient::GetValueFromHead(const std::string& name) {
  if (!FHTTPResponse)
    return "";
  for (const auto& [headerName, value] : FHTTPResponse->Headers)
    if (TextCodec::EqualsNoCase(headerName, name))
      return value;
  return "";
}

std::string TQoroHTTPClient::GetCookieValue(const std::string& cookieName) {
  if (FHTTPResponse) {
    for (const auto& [headerName, definition] : FHTTPResponse->Headers) {
      std::string name, value;
      if (TextCodec::EqualsNoCase(headerName, "Set-Cookie") && ParseCookiePair(definition, name, value) &&
          TextCodec::EqualsNoCase(name, cookieName))
        return value;
    }
  }
  curl_slist* stored = nullptr;
  std::string found;
  bool matched = false;
  if (curl_easy_getinfo(FImpl->Easy, CURLINFO_COOKIELIST, &stored) == CURLE_OK) {
    // One line per cookie: domain, subdomains flag, path, secure, expiry, name, value.
    for (curl_slist* item = stored; item && !matched; item = item->next) {
      std::vector<std::string_view> fields;
      std::string_view line(item->data);
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
      fields.push_back(line.substr(start));
      if (fields.size() >= 7 && TextCodec::EqualsNoCase(fields[5], cookieName)) {
        found = std::string(fields[6]);
        matched = true;
      }
    }
  }
  curl_slist_free_all(stored);
  return found;
}

std::string TQoroHTTPClient::GetRealURL() { return FRealURL; }

void TQoroHTTPClient::SetFollowRedirects(bool follow) { FFollowRedirects = follow; }

std::string TQoroHTTPClient::GetRedirectURL() { return FRedirectURL; }

int TQoroHTTPClient::GetStatusCode() { return FHTTPResponse ? FHTTPResponse->Status : 0; }

bool QoroNet::IPBeValid(const std::string& text) {
  static const TRegex address(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)", ro_IgnoreCase);
  const std::string_view trimmed = TextCodec::TrimControl(text);
  const auto match = address.Match(trimmed);
  return match && match->Offset() == 0 && match->Length() == trimmed.size();
}

bool QoroNet::NetWorkIsAvailable(const std::vector<std::string>& urls, const TNetProxyItem& proxy) {
  if (urls.empty())
    return false;
  TQoroHTTPClient client(5000);
  if (!proxy.FHost.empty())
    client.SetProxy(proxy);
  for (const std::string& url : urls) {
    try {
      client.GetHeadFromURL(url);
      return true;
    } catch (const std::exception&) {
      // an unreachable address: try the next
    }
  }
  return false;
}

void QoroNet::SetCAFile(const std::string& caFile) {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  GCAFile = caFile;
}

std::string QoroNet::CAFile() {
  std::lock_guard<std::mutex> guard(GSettingsLock);
  return GCAFile;
}

void QoroNet::SetMaxBodySize(int64_t bytes) { GMaxBodySize.store(bytes); }

int64_t QoroNet::MaxBodySize() { return GMaxBodySize.load(); }

void QoroNet::SetMinBytesPerSecond(int64_t bytes) { GMinBytesPerSecond.store(bytes); }

int64_t QoroNet::MinBytesPerSecond() { return GMinBytesPerSecond.load(); }
