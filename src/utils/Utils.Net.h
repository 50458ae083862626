#pragma once
// The program's one HTTP interface, its libcurl implementation and the shared network records.
//
// Every plain HTTP fetch of the program goes through IQoroHTTPClient. The network client sends fixed
// default headers and a desktop user agent, follows at most 5 redirects (http and https only; the crawl's
// workers take each redirect themselves), keeps
// its own cookies (those of the hosts it asked lately: a host asked again before 256 other hosts were
// asked keeps them), decodes every body with QoroFile::LoadTextFromStream (the charset of the response
// is never consulted) and keeps the last response for header, cookie and pattern queries. The status
// code does not fail a request (an error page is a page to a crawler); it is recorded and readable.
//
// One client object serves one thread at a time: a request and the queries on its response are one
// step on one thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum TProxyProtocol { pt_HTTP = 0, pt_HTTPS = 1, pt_Socks4 = 2, pt_Socks5 = 3 };

// The proxy setting shared by the whole program. The HTTP client uses host, port, user name and
// password (always as an HTTP proxy); the browsers also use the protocol. An empty host: no proxy.
struct TNetProxyItem {
  std::string FHost;
  int32_t FPort = 0;
  std::string FUserName;
  std::string FPassword;
  TProxyProtocol FProtocol = pt_HTTP;

  TNetProxyItem() = default;
  TNetProxyItem(std::string host, int32_t port, std::string userName, std::string password, TProxyProtocol protocol)
      : FHost(std::move(host)), FPort(port), FUserName(std::move(userName)), FPassword(std::move(password)), FProtocol(protocol) {}
  bool operator==(const TNetProxyItem&) const = default;
};

// Request header settings; an empty field changes nothing.
struct TNetHeaderParam {
  std::string UserAgent;
  std::string ContentType;
  std::string Referer;

  TNetHeaderParam() = default;
  TNetHeaderParam(std::string userAgent, std::string contentType)
      : UserAgent(std::move(userAgent)), ContentType(std::move(contentType)) {}
};

struct THeadResponse {
  std::string LastModified; // the "Last-Modified" header; "" when absent
};

// Name/value pairs of request headers or cookies, in order.
using TNameValueList = std::vector<std::pair<std::string, std::string>>;

// A transport failure: name resolution, connection, time-out, too many redirects, a refused
// scheme, TLS, a body over the size limit. Never raised for an HTTP status. The text is the network
// library's (for the log); Kind and CurlCode let a window say it in its own words.
class ENetError : public std::runtime_error {
public:
  enum TKind {
    nkOther,
    nkCurl,     // the network library failed: CurlCode holds its CURLcode
    nkRefused,  // the program refused a redirect or a scheme
    nkAborted,  // cancelled
    nkTimedOut, // no data for the time-out
    nkTooLarge, // a body over the size limit
  };
  explicit ENetError(const std::string& what, TKind kind = nkOther, int curlCode = 0)
      : std::runtime_error(what), Kind(kind), CurlCode(curlCode) {}
  TKind Kind;
  int CurlCode;
};

// Room for a response body while it arrives, taken from a budget shared with other transfers. The client
// asks for room for each piece of the body before it keeps the piece; a piece refused pauses the transfer
// (its connection stays open, the inactivity time-out does not run) until the room wakes it to ask again,
// or, once the room is shut, ends it as aborted.
class IBodyRoom {
public:
  virtual ~IBodyRoom() = default;
  // The function to call, from any thread, when a refused piece may now be granted; nullptr: none.
  virtual void SetWake(std::function<void()> wake) = 0;
  // Room for bytes more: true when taken; false when not (nothing taken, a wake follows unless Shut).
  virtual bool TryTake(size_t bytes) = 0;
  // After a refusal: true when no room will come any more (its owner stops); the transfer then ends as
  // aborted instead of pausing.
  virtual bool Shut() { return false; }
  // The body now keeps bytes (a redirect's body was dropped, say): the room above that goes back.
  virtual void Keep(size_t bytes) = 0;
};

class IQoroHTTPClient {
public:
  virtual ~IQoroHTTPClient() = default;

  virtual void SetNetHeaderParam(const TNetHeaderParam& param) = 0;
  // Adds or replaces one request header sent with every later request.
  virtual void SetCustomHeaderValue(const std::string& name, const std::string& value) = 0;
  virtual void SetProxy(const TNetProxyItem& proxy) = 0;
  // The connect time-out and the inactivity time-out (no byte received for that long, or fewer than
  // QoroNet::MinBytesPerSecond a second for that long), in ms.
  virtual void SetTimeOut(int timeOutMs) = 0;

  // GET into a file (created or replaced once the body has arrived).
  virtual void GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers = {},
                              const TNameValueList& cookies = {}) = 0;
  // GET; the raw body is written to the stream at its position.
  virtual void GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers = {},
                                const TNameValueList& cookies = {}) = 0;
  // GET; the decoded body.
  virtual std::string GetStringFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) = 0;
  // As GetStringFromURL followed by ReleaseBody: the decoded body is handed over and the client keeps
  // none of it, so that a page of megabytes is held about once while it is decoded. With a room, the body
  // takes room there as it arrives (the room then holds what the body kept; the decoded text is the
  // caller's to charge). A client that cannot pause a transfer takes no room.
  virtual std::string TakeStringFromURL(const std::string& url, IBodyRoom* room = nullptr) {
    (void)room;
    std::string text = GetStringFromURL(url);
    ReleaseBody();
    return text;
  }
  // As GetStringFromURL, but any failure gives "".
  virtual std::string GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers = {},
                                                       const TNameValueList& cookies = {}) = 0;
  // POST of body (UTF-8 bytes) with the client's headers plus headers; the decoded response body.
  virtual std::string PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers = {},
                                            const TNameValueList& cookies = {}) = 0;
  // Capture groups 1..n of the first match (ignoring case) in the last decoded body; empty when no match.
  virtual std::vector<std::string> GetValueFromBodyWithReg(const std::string& pattern) = 0;
  // The first header of the last response (its final hop) with that name, ASCII case ignored; "" if none.
  virtual std::string GetValueFromHead(const std::string& name) = 0;
  // The value of a cookie set by the last response, else from the client's cookie store; "" if none.
  virtual std::string GetCookieValue(const std::string& cookieName) = 0;
  virtual THeadResponse GetHeadFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) = 0;
  // The final URL (after redirects) of the last GET; HEAD and POST leave it unchanged.
  virtual std::string GetRealURL() = 0;
  // Off: a GET answered by a redirect ends there, with the redirect's own status and body, and
  // GetRedirectURL names its target; the caller asks for the target itself, if at all. On by default.
  // A client that cannot stop at a redirect keeps following.
  virtual void SetFollowRedirects(bool follow) { (void)follow; }
  // The absolute target of the redirect that answered the last GET when redirects are not followed; ""
  // when the answer was no redirect (or had no target).
  virtual std::string GetRedirectURL() { return {}; }
  // The HTTP status of the last response; 0 before the first one.
  virtual int GetStatusCode() = 0;
  // From any thread: the transfer in progress, and every later one until ResetAbort, fails at once with
  // ENetError "Aborted". A client that cannot be interrupted lets its transfer finish.
  virtual void Abort() {}
  virtual void ResetAbort() {}
  // Frees the body of the last response (its status, headers and address stay), for a caller that has
  // taken what it needs of a page that may be megabytes long. Later body queries see an empty body.
  virtual void ReleaseBody() {}
  // The largest response body later requests accept; a longer one fails with ENetError. 0: no limit.
  virtual void SetMaxBodySize(int64_t bytes) = 0;
  // Keeps later requests on one origin ("https://host[:port]"): a URL off it, and a redirect that leaves
  // it (another host or port, or plain http for https), fail with ENetError before anything is asked
  // there. "": redirects are followed freely.
  virtual void SetAllowedOrigin(const std::string& origin) = 0;
};

using IQoroHTTPClientPtr = std::shared_ptr<IQoroHTTPClient>;

class TQoroHTTPClient final : public IQoroHTTPClient {
public:
  static constexpr const char* DefaultUserAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/86.0.4240.111 Safari/537.36";

  explicit TQoroHTTPClient(int timeOutMs);
  ~TQoroHTTPClient() override;
  TQoroHTTPClient(const TQoroHTTPClient&) = delete;
  TQoroHTTPClient& operator=(const TQoroHTTPClient&) = delete;

  void SetNetHeaderParam(const TNetHeaderParam& param) override;
  void SetCustomHeaderValue(const std::string& name, const std::string& value) override;
  void SetProxy(const TNetProxyItem& proxy) override;
  void SetTimeOut(int timeOutMs) override;

  void GetFileFromURL(const std::string& url, const std::string& saveFileName, const TNameValueList& headers = {},
                      const TNameValueList& cookies = {}) override;
  void GetStreamFromURL(const std::string& url, std::ostream& saveStream, const TNameValueList& headers = {},
                        const TNameValueList& cookies = {}) override;
  std::string GetStringFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) override;
  std::string TakeStringFromURL(const std::string& url, IBodyRoom* room = nullptr) override;
  std::string GetStringFromURLWithoutException(const std::string& url, const TNameValueList& headers = {},
                                               const TNameValueList& cookies = {}) override;
  std::string PostAndResponseString(const std::string& url, const std::string& body, const TNameValueList& headers = {},
                                    const TNameValueList& cookies = {}) override;
  std::vector<std::string> GetValueFromBodyWithReg(const std::string& pattern) override;
  std::string GetValueFromHead(const std::string& name) override;
  std::string GetCookieValue(const std::string& cookieName) override;
  THeadResponse GetHeadFromURL(const std::string& url, const TNameValueList& headers = {}, const TNameValueList& cookies = {}) override;
  std::string GetRealURL() override;
  void SetFollowRedirects(bool follow) override;
  std::string GetRedirectURL() override;
  int GetStatusCode() override;

  // Taken from QoroNet's settings at creation; changeable per object.
  void SetCAFile(const std::string& caFile);
  void SetMaxBodySize(int64_t bytes) override;
  void SetMinBytesPerSecond(int64_t bytes);
  void SetAllowedOrigin(const std::string& origin) override;
  void Abort() override;
  void ResetAbort() override;
  void ReleaseBody() override;
  // Fixed addresses for host names, "host:port:address" each (libcurl's resolve list); replaces the
  // list set before. Serves tests of names that no resolver knows.
  void SetResolve(const std::vector<std::string>& entries);

private:
  struct TResponse;
  enum class TMethod { m_Get, m_Post, m_Head };
  TResponse Execute(TMethod method, const std::string& url, const std::string& body, const TNameValueList& headers,
                    const TNameValueList& cookies, IBodyRoom* room = nullptr);
  void AddRequestCookies(const std::string& url, const TNameValueList& cookies);
  // Notes the host of url; when a period's hosts are complete, drops the cookies of hosts not asked in it.
  void KeepCookiesOfRecentHosts(const std::string& url);
  const std::string& DecodedBody();

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  TNetProxyItem FProxyItem;
  std::string FRealURL;
  std::string FRedirectURL;
  bool FFollowRedirects = true;
  std::unique_ptr<TResponse> FHTTPResponse;
  int FTimeOut;
  std::atomic<bool> FBusy{false};
  std::atomic<bool> FAborted{false};
};

// Network checks and the process-wide network settings.
class QoroNet {
public:
  // The text, with surrounding blanks removed, is four dot-separated groups of 1 to 3 digits.
  // The groups are not limited to 255.
  static bool IPBeValid(const std::string& text);
  // HEAD of each URL in turn with a fresh client (5,000 ms time-outs, the proxy when its host is set);
  // true at the first that completes, whatever its status; false when all fail or there are none.
  static bool NetWorkIsAvailable(const std::vector<std::string>& urls, const TNetProxyItem& proxy);

  // File of trusted certificate authorities (PEM) for TLS; empty: the system's store.
  static void SetCAFile(const std::string& caFile);
  static std::string CAFile();
  // Largest response body a client accepts in memory; a larger body fails as a transport failure.
  static constexpr int64_t DefaultMaxBodySize = 32 * 1024 * 1024;
  static void SetMaxBodySize(int64_t bytes);
  static int64_t MaxBodySize();
  // The slowest a response may arrive: from its first byte on, a time-out's length that brings fewer
  // bytes a second than this fails the request as a silent one would (a server that trickles holds no
  // download for as long as it likes). Time a transfer is paused by its caller does not count. 0: none.
  // 1 KiB a second: an ordinary page comes in seconds even over a poor mobile link, while a server that
  // sends a byte now and then never reaches it.
  static constexpr int64_t DefaultMinBytesPerSecond = 1024;
  static void SetMinBytesPerSecond(int64_t bytes);
  static int64_t MinBytesPerSecond();
};
